#include "platform/core/Shell.h"

#include <qt_windows.h>
#include <shellapi.h>

bool OpenInDefaultBrowser(const QUrl& url)
{
    const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
    // Values above 32 are success; the lower ones are the shell's error codes.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}
