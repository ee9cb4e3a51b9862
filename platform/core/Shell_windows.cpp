#include "platform/core/Shell.h"

#include <qt_windows.h>
#include <shellapi.h>

namespace {

qintptr SystemShellExecute(void* owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                           const wchar_t* directory, int show)
{
    return reinterpret_cast<INT_PTR>(ShellExecuteW(static_cast<HWND>(owner), verb, file, parameters, directory, show));
}

ShellExecuteFunction& CurrentShellExecute()
{
    static ShellExecuteFunction function = SystemShellExecute;
    return function;
}

} // namespace

bool OpenInDefaultBrowser(const QUrl& url)
{
    const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
    // No owner window, the "open" verb, no parameters, no working folder, shown normally. Values
    // above 32 are success; the lower ones are the shell's error codes.
    return CurrentShellExecute()(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL) > 32;
}

ScopedShellExecute::ScopedShellExecute(ShellExecuteFunction function)
    : ScopedReplacement(CurrentShellExecute(), std::move(function))
{
}
