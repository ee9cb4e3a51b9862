/*
 * Filters web addresses before handing them to the current opener, a static that ScopedWebOpener
 * replaces.
 */
#include "platform/core/Shell.h"

namespace {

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
    // A valid URL can lack a host, as "http:page" does, so the host is tested separately.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return false;
    return CurrentOpener()(url);
}

ScopedWebOpener::ScopedWebOpener(WebOpener opener) : ScopedReplacement(CurrentOpener(), std::move(opener)) {}
