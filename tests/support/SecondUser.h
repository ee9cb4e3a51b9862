#pragma once

#include "tests/support/HostProgram.h"

#include <QString>

// Runs a shell command as a second user, nobody (the tests run as root); true when it succeeded.
// The kernel's protected_symlinks and protected_regular are off on the test machines, so what
// nobody plants in a shared folder stays there as planted. The command is the machine's: its paths
// are HostPath's.
inline bool AsNobody(const QString& command)
{
    return RunHostProgram(QStringLiteral("setpriv"),
                          {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"), command},
                          {}, 10'000)
        .Succeeded();
}
