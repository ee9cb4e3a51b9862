#pragma once

#include <QString>

// Loading a shared library at run time and finding its functions, each system's way.
// Nothing here changes the process's working directory: other threads use relative paths.

using LibraryHandle = void*;

// The library at an absolute path, with the libraries it needs looked for in its own folder first
// and then where the system looks. Null when it cannot be loaded.
LibraryHandle OpenLibraryFile(const QString& absolutePath);

// A library by its bare name, wherever the system looks for libraries. Null when none loads.
LibraryHandle OpenSystemLibrary(const QString& name);

// The address of an exported function; null when the library has none of that name.
void* LibrarySymbol(LibraryHandle library, const char* name);

void CloseLibrary(LibraryHandle library) noexcept;
