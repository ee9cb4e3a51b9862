#include "platform/core/UserFolders.h"

#include <QDir>

#include <qt_windows.h>
#include <shlobj.h>

namespace {

// The known folder, or the environment's variable where the shell cannot tell (a service account
// without a profile).
QString KnownFolder(REFKNOWNFOLDERID id, const QProcessEnvironment& environment, const QString& variable)
{
    PWSTR path = nullptr;
    QString folder;
    if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK)
        folder = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    if (folder.isEmpty())
        folder = environment.value(variable);
    return QDir::fromNativeSeparators(folder);
}

} // namespace

QString SettingsFolder(const QProcessEnvironment& environment)
{
    return KnownFolder(FOLDERID_RoamingAppData, environment, QStringLiteral("APPDATA")) + QStringLiteral("/Quellar");
}

QString StateFolder(const QProcessEnvironment& environment)
{
    // An absolute XDG_STATE_HOME is followed here too, as on the other systems: it is how a test,
    // or a user of an XDG environment on Windows, gives the log a folder of its own.
    const QString xdg = environment.value(QStringLiteral("XDG_STATE_HOME"));
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::fromNativeSeparators(xdg) + QStringLiteral("/quellar");
    return KnownFolder(FOLDERID_LocalAppData, environment, QStringLiteral("LOCALAPPDATA")) + QStringLiteral("/Quellar");
}

QString MakePrivateCommand(const QString& path)
{
    // Drops the inherited entries (which give the folder's users their access) and leaves the
    // user alone with full control.
    return QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%USERNAME%:F\"").arg(QDir::toNativeSeparators(path));
}
