#include "platform/ftp/IdExceptions.h"

#include <cerrno>
#include <cstring>

EIdSocketError::EIdSocketError(int number, const QString& text)
    : Exception(QStringLiteral("Socket Error # %1\n%2").arg(number).arg(text)), m_number(number)
{
}

EIdSocketError EIdSocketError::FromErrno(int error)
{
    // The user is told these three with the numbers and texts that the Windows build shows, so
    // that a support call reads the same on every platform.
    switch (error) {
    case ECONNREFUSED:
        return EIdSocketError(10061, QStringLiteral("Connection refused."));
    case ETIMEDOUT:
        return EIdSocketError(10060, QStringLiteral("Connection timed out."));
    default:
        return EIdSocketError(error, QString::fromLocal8Bit(std::strerror(error)));
    }
}

EIdSocketError EIdSocketError::HostNotFound()
{
    return EIdSocketError(11001, QStringLiteral("Host not found."));
}
