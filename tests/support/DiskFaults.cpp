/*
 * Makes and checks disk faults by running the machine's own mount, umount, mknod and stat, with
 * paths put through HostPath.
 */
#include "tests/support/DiskFaults.h"

#include "tests/support/HostProgram.h"

#include <QFile>

namespace {

QString Failure(const HostRun& run)
{
    // A program that never started or ran too long has its reason in error; one that ran and
    // failed explains itself on stderr.
    if (run.Succeeded())
        return {};
    return run.error.isEmpty() ? QString::fromLocal8Bit(run.errors).trimmed() : run.error;
}

} // namespace

QString MountSmallFileSystem(const QString& folder)
{
    return Failure(RunHostProgram(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=64k,mode=0755,nosuid,nodev"), QStringLiteral("tmpfs"), HostPath(folder)}));
}

void UnmountFileSystem(const QString& folder)
{
    // Lazy, so that the folder is detached at once even while files in it are open.
    RunHostProgram(QStringLiteral("umount"), {QStringLiteral("--lazy"), HostPath(folder)});
}

QString MakeFullDevice(const QString& path)
{
    // mknod refuses a path that already exists.
    QFile::remove(path);
    return Failure(RunHostProgram(QStringLiteral("mknod"), {QStringLiteral("-m"), QStringLiteral("0666"), HostPath(path), QStringLiteral("c"), QStringLiteral("1"), QStringLiteral("7")}));
}

bool IsTheFullDevice(const QString& path)
{
    const HostRun run = RunHostProgram(QStringLiteral("stat"), {QStringLiteral("--format=%F %t:%T"), HostPath(path)});
    return run.Succeeded() && run.output.trimmed() == "character special file 1:7";
}
