#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>

// How the FTP connection is protected: plain FTP, or explicit TLS (AUTH TLS).
enum TFtpTls {
    ftpTlsOff,
    ftpTlsExplicit,
};

// How reports reach the publishing server: FTP (plain or FTPS, as FtpTls says) or SFTP. Invalid
// stands for a value that is neither, with which nothing is uploaded.
enum TFtpProtocol {
    ftpProtocolFtp,
    ftpProtocolSftp,
    ftpProtocolInvalid,
};

// The values that are not built into the program, read once at start-up before the window is
// created. Keys in the settings file are the field names.
struct TAppSettings {
    QString DatabaseUser = QStringLiteral("postgres");
    QString DatabasePassword;                  // secret; empty leaves libpq's own sources in force
    TFtpProtocol FtpProtocol = ftpProtocolFtp; // "ftp" (or empty) or "sftp"
    QString FtpHost;
    int FtpPort = 21; // 22 with sftp, unless the file names one
    QString FtpUsername;
    QString FtpPassword;        // secret
    TFtpTls FtpTls = ftpTlsOff; // "off" or "explicit"
    QString FtpTlsCaFile;       // the CA certificates to trust; empty: the system's
    QString FtpHostKey;         // sftp: the fingerprint of the server's key, "SHA256:" and 43 characters
    QString FtpKnownHosts;      // sftp: a known_hosts file that holds the server's key
    QString FtpPrivateKey;      // sftp: a private key file to log in with instead of the password
    QString ViewerAddress;      // the viewer page, without a query part
    QString ContactCaption = QStringLiteral("Dúvidas? Fale com o suporte");
    QString ContactAddress = QStringLiteral("https://quellar.example/contato");
    QString ReleaseNotesAddress = QStringLiteral("https://quellar.example/notas-da-versao");
    int QueryTimeout = 600; // seconds that one statement of the report command may run; 0: no limit
};

using SettingsWarning = std::function<void(const QString&)>;

// The longest settings file read; a real one is a few hundred bytes.
constexpr qint64 SettingsFileLimit = 1024 * 1024;

// Where the settings file lies: the file that QUELLAR_CONFIG names, else quellar.ini in the
// settings' folder of UserFolders.h (~/.config/quellar, %APPDATA%\Quellar).
QString SettingsFilePath(const QProcessEnvironment& environment);

// Reads the settings from an INI file in UTF-8: "Key=Value" lines, blanks around key and value
// trimmed; [section] lines, ';' and '#' comments and malformed lines are passed over. A missing file
// or key keeps the default. FtpTls is "off" (or empty) or "explicit" in any letter case; any other
// value is taken as "explicit", so that a mistyped value never sends the login in the clear, and
// warn() hears why. FtpProtocol is "ftp" (or empty) or "sftp" in any letter case; any other value
// is ftpProtocolInvalid, never plain FTP, and warn() hears why. With sftp, FtpPort is 22 unless the
// file names a valid one; FtpTls explicit does not apply and gets a line, and so does the lack of
// both FtpHostKey and FtpKnownHosts. An FtpHostKey not in the form ssh-keygen -lf prints is not
// used, with a line. A relative FtpTlsCaFile, FtpKnownHosts or FtpPrivateKey is taken from the
// settings file's folder. When the file's group or others may read or write it, the passwords in
// it are not used and, if it held one, warn() hears one line that names the file and the fix. An
// invalid FtpPort, a file that cannot be read, a folder, device, FIFO or socket in the file's place
// and a file larger than SettingsFileLimit keep the defaults and each give warn() one line that
// names the file (and the key). Never reports a password's value.
TAppSettings LoadAppSettings(const QString& path, const SettingsWarning& warn);

// The settings of this process: the file SettingsFilePath names, warnings on standard error.
TAppSettings LoadAppSettings();
