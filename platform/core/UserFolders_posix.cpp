/*
 * Builds the per-user folders by one rule: an absolute XDG variable wins, else a fixed path under
 * the home folder. Nothing here creates a folder.
 */
#include "platform/core/UserFolders.h"

#include <QDir>

namespace {

QString XdgFolder(const QProcessEnvironment& environment, const QString& variable, const QString& fallback)
{
    // The XDG rules ignore a relative path.
    const QString named = environment.value(variable);
    // An unset variable reads as empty and takes the fallback too: HOME=/h gives "/h/.config", to
    // which SettingsFolder adds "/quellar".
    if (!named.isEmpty() && QDir::isAbsolutePath(named))
        return named;
    QString home = environment.value(QStringLiteral("HOME"));
    // HOME comes from the environment passed in; Qt's own answer serves only when that has none.
    if (home.isEmpty())
        home = QDir::homePath();
    return home + fallback;
}

} // namespace

QString SettingsFolder(const QProcessEnvironment& environment)
{
    return XdgFolder(environment, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/.config")) + QStringLiteral("/quellar");
}

QString StateFolder(const QProcessEnvironment& environment)
{
    return XdgFolder(environment, QStringLiteral("XDG_STATE_HOME"), QStringLiteral("/.local/state"))
        + QStringLiteral("/quellar");
}

QString MakePrivateCommand(const QString& path)
{
    return QStringLiteral("chmod 600 \"%1\"").arg(path);
}
