#pragma once

#include <QProcess>
#include <QProcessEnvironment>

// Prepares process (not started yet) to run where no user sees its windows: on Linux with no
// display named (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM taken out of environment); on
// Windows, which always has a desktop, in a window station of its own, which unlike the
// interactive WinSta0 is not visible, as a service's or a task's that runs while nobody is logged
// on.
void HideTheDesktop(QProcess& process, QProcessEnvironment& environment);
