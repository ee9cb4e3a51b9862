#include "settings/AppSettings.h"

#include "platform/core/PeerText.h"
#include "platform/core/StandardStreams.h"
#include "platform/core/UserFolders.h"
#include "platform/fs/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QStringView>

#include <cerrno>

namespace {

// The path as the user's own system writes it, between double quotes, for a warning.
QString Quoted(const QString& path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

bool ReadPort(const QString& text, int& port)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// Puts one value in its field; false for a key that names none or a value the field cannot take.
bool Assign(TAppSettings& settings, QStringView key, const QString& value)
{
    struct TextField {
        const char16_t* key;
        QString TAppSettings::*field;
    };
    static const TextField textFields[] = {
        {u"DatabaseUser", &TAppSettings::DatabaseUser},
        {u"DatabasePassword", &TAppSettings::DatabasePassword},
        {u"FtpHost", &TAppSettings::FtpHost},
        {u"FtpUsername", &TAppSettings::FtpUsername},
        {u"FtpPassword", &TAppSettings::FtpPassword},
        {u"FtpTlsCaFile", &TAppSettings::FtpTlsCaFile},
        {u"ViewerAddress", &TAppSettings::ViewerAddress},
        {u"ContactCaption", &TAppSettings::ContactCaption},
        {u"ContactAddress", &TAppSettings::ContactAddress},
        {u"ReleaseNotesAddress", &TAppSettings::ReleaseNotesAddress},
    };
    for (const TextField& entry : textFields) {
        if (key == QStringView(entry.key)) {
            settings.*entry.field = value;
            return true;
        }
    }
    if (key == u"FtpPort")
        return ReadPort(value, settings.FtpPort);
    if (key == u"QueryTimeout") {
        // Seconds, at most a day: the milliseconds then still fit an int.
        bool ok = false;
        const int seconds = value.toInt(&ok);
        if (!ok || seconds < 0 || seconds > 86400)
            return false;
        settings.QueryTimeout = seconds;
        return true;
    }
    if (key == u"FtpTls") {
        const bool off = value.isEmpty() || value.compare(u"off", Qt::CaseInsensitive) == 0;
        settings.FtpTls = off ? ftpTlsOff : ftpTlsExplicit;
        return off || value.compare(u"explicit", Qt::CaseInsensitive) == 0;
    }
    return false;
}

void WriteLineToStandardError(const QString& line)
{
    WriteToStandardError(line + QLatin1Char('\n'));
}

} // namespace

QString SettingsFilePath(const QProcessEnvironment& environment)
{
    const QString named = environment.value(QStringLiteral("QUELLAR_CONFIG"));
    if (!named.isEmpty())
        return named;
    return SettingsFolder(environment) + QStringLiteral("/quellar.ini");
}

TAppSettings LoadAppSettings(const QString& path, const SettingsWarning& warn)
{
    TAppSettings settings;
    const auto say = [&](const QString& line) {
        if (warn)
            warn(QStringLiteral("quellar: the settings file %1 ").arg(Quoted(path)) + line);
    };
    // A FIFO in the file's place cannot hold the start-up (ReadLocalFile does not wait).
    const LocalFileContent content = ReadLocalFile(path, SettingsFileLimit);
    if (content.error == EISDIR) {
        say(QStringLiteral("is a folder, not a file; the defaults are used"));
        return settings;
    }
    if (content.notRegular) {
        say(QStringLiteral("is not a regular file; the defaults are used"));
        return settings;
    }
    if (content.tooLarge) {
        say(QStringLiteral("is larger than 1 MiB; the defaults are used"));
        return settings;
    }
    if (content.error != 0) {
        // A missing file is the usual case: every default holds.
        if (content.error != ENOENT)
            say(QStringLiteral("cannot be read (%1); the defaults are used").arg(SystemErrorText(content.error)));
        return settings;
    }
    // Passwords that another user could read, or replace with a server of their own, are not used.
    const bool exposed = content.openToOthers;
    QString text = QString::fromUtf8(content.bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    bool passwordDropped = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.front() == u';' || line.front() == u'#')
            continue;
        if (line.front() == u'[' && line.back() == u']')
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed().toString();
        if (exposed && (key == u"DatabasePassword" || key == u"FtpPassword")) {
            passwordDropped = passwordDropped || !value.isEmpty();
            continue;
        }
        if (Assign(settings, key, value))
            continue;
        if (key == u"FtpTls")
            say(QStringLiteral("has an invalid FtpTls \"%1\" (neither off nor explicit); explicit TLS is used")
                    .arg(CleanPeerText(value.left(40))));
        if (key == u"FtpPort")
            say(QStringLiteral("has an invalid FtpPort \"%1\" (not a port from 1 to 65535); port %2 is used")
                    .arg(CleanPeerText(value.left(40)), QString::number(settings.FtpPort)));
        if (key == u"QueryTimeout")
            say(QStringLiteral("has an invalid QueryTimeout \"%1\" (not a number of seconds from 0 to 86400); "
                               "%2 is used")
                    .arg(CleanPeerText(value.left(40)), QString::number(settings.QueryTimeout)));
    }
    if (!settings.FtpTlsCaFile.isEmpty() && QDir::isRelativePath(settings.FtpTlsCaFile))
        settings.FtpTlsCaFile = QFileInfo(path).absoluteDir().filePath(settings.FtpTlsCaFile);

    // Whatever a server later echoes of them is masked in its text.
    AddSecret(settings.DatabasePassword);
    AddSecret(settings.FtpPassword);

    if (passwordDropped)
        say(QStringLiteral("can be read or changed by other users, so its passwords are not used; "
                           "protect it with: %1")
                .arg(MakePrivateCommand(path)));
    return settings;
}

TAppSettings LoadAppSettings()
{
    return LoadAppSettings(SettingsFilePath(QProcessEnvironment::systemEnvironment()),
                           WriteLineToStandardError);
}
