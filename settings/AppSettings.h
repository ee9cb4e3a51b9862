#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>

// The values that are not built into the program, read once at start-up before the window is
// created. Keys in the settings file are the field names.
struct TAppSettings {
    QString DatabaseUser = QStringLiteral("postgres");
    QString DatabasePassword;   // secret; empty leaves libpq's own sources in force
    QString FtpHost;
    int FtpPort = 21;
    QString FtpUsername;
    QString FtpPassword;        // secret
    QString ViewerAddress;      // the viewer page, without a query part
    QString ContactCaption = QStringLiteral("Dúvidas? Fale com o suporte");
    QString ContactAddress = QStringLiteral("https://quellar.example/contato");
    QString ReleaseNotesAddress = QStringLiteral("https://quellar.example/notas-da-versao");
};

using SettingsWarning = std::function<void(const QString&)>;

// Where the settings file lies: the file that QUELLAR_CONFIG names, else quellar/quellar.ini under
// $XDG_CONFIG_HOME, else under ~/.config.
QString SettingsFilePath(const QProcessEnvironment& environment);

// Reads the settings from an INI file in UTF-8: "Key=Value" lines, blanks around key and value
// trimmed; [section] lines, ';' and '#' comments and malformed lines are passed over. A missing file
// or key keeps the default. When the file is readable by its group or others, the passwords in it
// are not used and, if it held one, warn() hears one line that names the file and the fix. Never
// reports a password's value.
TAppSettings LoadAppSettings(const QString& path, const SettingsWarning& warn);

// The settings of this process: the file SettingsFilePath names, warnings on standard error.
TAppSettings LoadAppSettings();
