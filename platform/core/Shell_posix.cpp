/*
 * Starts the desktop's opener as a separate process; true means that it started, not that a page
 * opened.
 */
#include "platform/core/Shell.h"

#include <QProcess>

bool OpenInDefaultBrowser(const QUrl& url)
{
#if defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {url.toString(QUrl::FullyEncoded)});
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
#endif
}
