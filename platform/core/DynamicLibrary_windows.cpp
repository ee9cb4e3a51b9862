#include "platform/core/DynamicLibrary.h"

#include <QDir>

#include <windows.h>

// LOAD_WITH_ALTERED_SEARCH_PATH looks for the DLLs that the library needs in its own folder
// first, where Lib\32\libpq.dll keeps its OpenSSL DLLs, without the working directory moving.

LibraryHandle OpenLibraryFile(const QString& absolutePath)
{
    const std::wstring path = QDir::toNativeSeparators(absolutePath).toStdWString();
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

LibraryHandle OpenSystemLibrary(const QString& name)
{
    return LoadLibraryW(name.toStdWString().c_str());
}

void* LibrarySymbol(LibraryHandle library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(LibraryHandle library) noexcept
{
    FreeLibrary(static_cast<HMODULE>(library));
}
