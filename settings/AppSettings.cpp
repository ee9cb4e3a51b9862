#include "settings/AppSettings.h"

#include "platform/core/PeerText.h"
#include "platform/core/StandardStreams.h"
#include "platform/core/UserFolders.h"
#include "platform/fs/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QStringView>

#include <cerrno>
#include <optional>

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

// The form ssh-keygen -lf prints: "SHA256:" and the SHA-256 digest in base64 without padding, 43
// characters that decode to 32 bytes and encode back to themselves.
bool IsSha256Fingerprint(const QString& text)
{
    const QStringView prefix = u"SHA256:";
    if (!text.startsWith(prefix) || text.size() != prefix.size() + 43)
        return false;
    const QByteArray digits = text.mid(prefix.size()).toLatin1();
    const auto digest = QByteArray::fromBase64Encoding(digits + '=', QByteArray::AbortOnBase64DecodingErrors);
    return digest && digest.decoded.size() == 32 && digest.decoded.toBase64(QByteArray::OmitTrailingEquals) == digits;
}

// A value as a warning quotes it: the first 40 characters, cleaned.
QString Shown(const QString& value, qsizetype length = 40)
{
    return CleanPeerText(value.left(length));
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
        {u"FtpKnownHosts", &TAppSettings::FtpKnownHosts},
        {u"FtpPrivateKey", &TAppSettings::FtpPrivateKey},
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
    if (key == u"FtpProtocol") {
        if (value.isEmpty() || value.compare(u"ftp", Qt::CaseInsensitive) == 0)
            settings.FtpProtocol = ftpProtocolFtp;
        else if (value.compare(u"sftp", Qt::CaseInsensitive) == 0)
            settings.FtpProtocol = ftpProtocolSftp;
        else
            settings.FtpProtocol = ftpProtocolInvalid;
        return settings.FtpProtocol != ftpProtocolInvalid;
    }
    if (key == u"FtpHostKey") {
        // A key that is not one trusts nothing; the upload then needs FtpKnownHosts.
        settings.FtpHostKey = IsSha256Fingerprint(value) ? value : QString();
        return value.isEmpty() || !settings.FtpHostKey.isEmpty();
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
    bool portNamed = false;
    std::optional<QString> invalidPort; // told once the protocol, and so the port used, is known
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
        if (Assign(settings, key, value)) {
            portNamed = portNamed || key == u"FtpPort";
            continue;
        }
        if (key == u"FtpTls")
            say(QStringLiteral("has an invalid FtpTls \"%1\" (neither off nor explicit); explicit TLS is used")
                    .arg(Shown(value)));
        if (key == u"FtpPort")
            invalidPort = value;
        if (key == u"QueryTimeout")
            say(QStringLiteral("has an invalid QueryTimeout \"%1\" (not a number of seconds from 0 to 86400); "
                               "%2 is used")
                    .arg(Shown(value), QString::number(settings.QueryTimeout)));
        if (key == u"FtpProtocol")
            say(QStringLiteral("has an invalid FtpProtocol \"%1\" (neither ftp nor sftp); nothing is uploaded")
                    .arg(Shown(value)));
        if (key == u"FtpHostKey")
            say(QStringLiteral("has an invalid FtpHostKey \"%1\" (not SHA256: and 43 characters of base64, as "
                               "ssh-keygen -lf prints it); it is not used")
                    .arg(Shown(value, 60)));
    }
    const bool sftp = settings.FtpProtocol == ftpProtocolSftp;
    if (sftp && !portNamed)
        settings.FtpPort = 22;
    if (invalidPort)
        say(QStringLiteral("has an invalid FtpPort \"%1\" (not a port from 1 to 65535); port %2 is used")
                .arg(Shown(*invalidPort), QString::number(settings.FtpPort)));
    if (sftp && settings.FtpTls == ftpTlsExplicit)
        say(QStringLiteral("has FtpTls explicit, which does not apply to sftp (SSH protects the connection "
                           "itself); it is ignored"));
    if (sftp && settings.FtpHostKey.isEmpty() && settings.FtpKnownHosts.isEmpty())
        say(QStringLiteral("has FtpProtocol sftp without FtpHostKey or FtpKnownHosts; nothing is uploaded "
                           "until one of them names the server's key"));
    // Files named beside the settings file are found there, wherever the program runs.
    for (QString* file : {&settings.FtpTlsCaFile, &settings.FtpKnownHosts, &settings.FtpPrivateKey}) {
        if (!file->isEmpty() && QDir::isRelativePath(*file))
            *file = QFileInfo(path).absoluteDir().filePath(*file);
    }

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
