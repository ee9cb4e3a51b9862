#pragma once

#include <QProcess>
#include <QString>

// Runs a shell command as a second user, nobody (the tests run as root); true when it succeeded.
// The kernel's protected_symlinks and protected_regular are off on the test machines, so what
// nobody plants in a shared folder stays there as planted.
inline bool AsNobody(const QString& command)
{
    QProcess process;
    process.start(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", command});
    return process.waitForFinished(10'000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}
