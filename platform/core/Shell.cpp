#include "platform/core/Shell.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#endif

namespace {

void OpenInDefaultBrowser(const QUrl& url)
{
#if defined(Q_OS_WIN)
    const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#elif defined(Q_OS_MACOS)
    QProcess::startDetached(QStringLiteral("open"), {url.toString(QUrl::FullyEncoded)});
#else
    QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
#endif
}

WebOpener& CurrentOpener()
{
    static WebOpener opener = OpenInDefaultBrowser;
    return opener;
}

} // namespace

void ShellExecute(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return;
    CurrentOpener()(url);
}

ScopedWebOpener::ScopedWebOpener(WebOpener opener) : ScopedReplacement(CurrentOpener(), std::move(opener)) {}
