#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where this user's files of the program belong, by the rules of the system it runs on. Paths
// use '/' as Qt does.

// The settings' folder: quellar under $XDG_CONFIG_HOME (a relative one is ignored, as the XDG
// rules ask), else ~/.config/quellar; on Windows Quellar in the user's roaming application data
// (%APPDATA%\Quellar), which follows the user from one machine of a domain to another.
QString SettingsFolder(const QProcessEnvironment& environment);

// The folder of the program's own records: quellar under $XDG_STATE_HOME (a relative one is
// ignored), else ~/.local/state/quellar; on Windows, where an absolute XDG_STATE_HOME is followed
// too, Quellar in the user's local application data (%LOCALAPPDATA%\Quellar), which stays on this
// machine.
QString StateFolder(const QProcessEnvironment& environment);

// The command that leaves the file at path to this user alone, for a message that tells how:
// chmod 600 "<path>", or on Windows icacls "<path>" /inheritance:r /grant:r "%USERNAME%:F".
QString MakePrivateCommand(const QString& path);
