// A shared library that is not libpq: it tells the test where the process's working directory
// was while it was being loaded.
#include <cstdlib>
#include <unistd.h>

namespace {

__attribute__((constructor)) void RecordWorkingDirectory()
{
    char folder[4096];
    if (getcwd(folder, sizeof folder))
        setenv("QUELLAR_FAKE_LIBRARY_LOADED_IN", folder, 1);
}

} // namespace

extern "C" int PQstatus()
{
    return 0;
}
