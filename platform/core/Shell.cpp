#include "platform/core/Shell.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#endif

namespace {

bool OpenInDefaultBrowser(const QUrl& url)
{
#if defined(Q_OS_WIN)
    const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
    // Values above 32 are success; the lower ones are the shell's error codes.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {url.toString(QUrl::FullyEncoded)});
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
#endif
}

WebOpener& CurrentOpener()
{
    static WebOpener opener = OpenInDefaultBrowser;
    return opener;
}

} // namespace

bool ShellExecute(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return false;
    return CurrentOpener()(url);
}

ScopedWebOpener::ScopedWebOpener(WebOpener opener) : ScopedReplacement(CurrentOpener(), std::move(opener)) {}
