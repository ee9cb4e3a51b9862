#include "platform/fs/FileSystem.h"

#include <cerrno>
#include <cstring>

// What both systems share: their file calls all report errno's numbers (on Windows through the C
// run-time), so the messages are made once.

EInOutError InOutError(int systemError)
{
    switch (systemError) {
    case EACCES:
    case EPERM:
    case EROFS:
        return EInOutError(systemError, QStringLiteral("File access denied"));
    case ENOENT:
        return EInOutError(systemError, QStringLiteral("The specified file was not found"));
    case EMFILE:
    case ENFILE:
        return EInOutError(systemError, QStringLiteral("Too many open files"));
    case ENOSPC:
        // Windows' number for a full disk (ERROR_DISK_FULL), which the report's users know.
        return EInOutError(systemError, QStringLiteral("I/O error 112"));
    default:
        return EInOutError(systemError, QStringLiteral("I/O error %1").arg(systemError));
    }
}

QString SystemErrorText(int systemError)
{
    return QString::fromLocal8Bit(std::strerror(systemError));
}
