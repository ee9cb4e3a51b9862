// A shared library that is not libpq: it tells the test where the process's working directory
// was while it was being loaded, and it needs a library of its own, which the test puts beside
// it only. It takes its time to load, so that a watcher on another thread can see the working
// directory all along.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

extern "C" int QuellarFakeDependencyAnswer();

namespace {

__attribute__((constructor)) void RecordWorkingDirectory()
{
    char folder[4096];
    if (getcwd(folder, sizeof folder))
        setenv("QUELLAR_FAKE_LIBRARY_LOADED_IN", folder, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

} // namespace

extern "C" int PQstatus()
{
    return QuellarFakeDependencyAnswer();
}
