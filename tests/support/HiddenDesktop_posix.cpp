/*
 * Removes the display variables from environment alone; the caller still has to set it on process.
 */
#include "tests/support/HiddenDesktop.h"

void HideTheDesktop(QProcess&, QProcessEnvironment& environment)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
}

void StartFromAConsole(QProcess&, QProcessEnvironment&) {}
