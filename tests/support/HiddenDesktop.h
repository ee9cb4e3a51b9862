#pragma once

#include <QProcess>
#include <QProcessEnvironment>

// Prepares process (not started yet) to run where no user sees its windows: on Linux with no
// display named (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM taken out of environment); on
// Windows, which always has a desktop, in a window station of its own, which unlike the
// interactive WinSta0 is not visible, as a service's or a task's that runs while nobody is logged
// on.
void HideTheDesktop(QProcess& process, QProcessEnvironment& environment);

// Prepares process to start as from a terminal: on Windows with a console of its own (hidden), as
// a program started from cmd.exe has, where Qt reports a platform plugin that cannot start on
// standard error alone instead of in a message box that waits for a click; nothing elsewhere.
void StartFromAConsole(QProcess& process, QProcessEnvironment& environment);
