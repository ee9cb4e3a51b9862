// The library that the fake client library needs: it tells the test which file was loaded.
#include <cstdlib>
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void RecordOwnPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&RecordOwnPath), &info) && info.dli_fname)
        setenv("QUELLAR_FAKE_DEPENDENCY_LOADED_FROM", info.dli_fname, 1);
}

} // namespace

extern "C" int QuellarFakeDependencyAnswer()
{
    return 0;
}
