// The library that the fake client library needs: it tells the test which file was loaded.
#include <string>

#include <stdlib.h>
#include <windows.h>

namespace {

__attribute__((constructor)) void RecordOwnPath()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&RecordOwnPath), &self))
        return;
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(self, path, DWORD(std::size(path)));
    if (length == 0 || length >= std::size(path))
        return;
    // As Qt spells paths, so that the test compares them as they are.
    std::wstring file(path, length);
    for (wchar_t& c : file)
        if (c == L'\\')
            c = L'/';
    _wputenv_s(L"QUELLAR_FAKE_DEPENDENCY_LOADED_FROM", file.c_str());
}

} // namespace

extern "C" __declspec(dllexport) int QuellarFakeDependencyAnswer()
{
    return 0;
}
