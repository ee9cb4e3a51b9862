#pragma once

#include "platform/core/ScopedReplacement.h"

#include <QString>
#include <QUrl>

#include <functional>

// Opening a web page in the user's default browser, as the shell's "open" verb does. The outcome
// is not examined: when no browser can be started nothing is reported.

using WebOpener = std::function<void(const QUrl&)>;

// Hands the address to the browser when it is an http or https address; anything else (a local
// file, a program, an empty or malformed address) is passed over, so that a settings value can
// never make the program run something.
void ShellExecute(const QString& address);

// Puts another opener in place for its lifetime (tests record the addresses instead).
class ScopedWebOpener : ScopedReplacement<WebOpener> {
public:
    explicit ScopedWebOpener(WebOpener opener);
};
