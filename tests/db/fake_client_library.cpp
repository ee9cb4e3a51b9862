// A shared library that is not libpq: it tells the test where the process's working directory
// was while it was being loaded, and it needs a library of its own, which the test puts beside
// it only. It takes its time to load, so that a watcher on another thread can see the working
// directory all along.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

extern "C" int QuellarFakeDependencyAnswer();

namespace {

__attribute__((constructor)) void RecordWorkingDirectory()
{
    std::error_code error;
    // Spelt with '/', as Qt spells paths on every system.
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (!error) {
#ifdef _WIN32
        _wputenv_s(L"QUELLAR_FAKE_LIBRARY_LOADED_IN", folder.generic_wstring().c_str());
#else
        setenv("QUELLAR_FAKE_LIBRARY_LOADED_IN", folder.c_str(), 1);
#endif
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

} // namespace

extern "C"
#ifdef _WIN32
    __declspec(dllexport)
#endif
        int PQstatus()
{
    return QuellarFakeDependencyAnswer();
}
