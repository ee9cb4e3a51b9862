#pragma once

#include "platform/core/ScopedReplacement.h"

#include <QString>
#include <QUrl>

#include <functional>

// Opening a web page in the user's default browser, as the shell's "open" verb does.

// Hands the address on and tells whether it could: false when the opener cannot be started.
using WebOpener = std::function<bool(const QUrl&)>;

// Hands the address to the browser when it is an http or https address; anything else (a local
// file, a program, an empty or malformed address) is passed over, so that a settings value can
// never make the program run something. Returns whether the address was handed on: false for a
// refused address and for an opener that cannot be started (on Linux xdg-open, which is started
// and not waited for, so a browser that it then fails to find goes unseen).
bool ShellExecute(const QString& address);

// The system's own opener: ShellExecuteW's "open" verb on Windows, xdg-open (open on macOS)
// elsewhere.
bool OpenInDefaultBrowser(const QUrl& url);

#ifdef Q_OS_WIN
// ShellExecuteW as the Windows opener calls it: owner window, verb, file, parameters, working
// folder, show command; the result is above 32 on success, the shell's error code otherwise.
using ShellExecuteFunction = std::function<qintptr(void* owner, const wchar_t* verb, const wchar_t* file,
                                                   const wchar_t* parameters, const wchar_t* directory, int show)>;

// Puts another ShellExecuteW in place for its lifetime, behind OpenInDefaultBrowser (tests record
// the call and answer with the result to try).
class ScopedShellExecute : ScopedReplacement<ShellExecuteFunction> {
public:
    explicit ScopedShellExecute(ShellExecuteFunction function);
};
#endif

// Puts another opener in place for its lifetime (tests record the addresses instead).
class ScopedWebOpener : ScopedReplacement<WebOpener> {
public:
    explicit ScopedWebOpener(WebOpener opener);
};
