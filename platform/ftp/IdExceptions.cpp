#include "platform/ftp/IdExceptions.h"

#include "platform/ftp/Socket.h"

EIdSocketError::EIdSocketError(int number, const QString& text)
    : Exception(QStringLiteral("Socket Error # %1\n%2").arg(number).arg(text)), m_number(number)
{
}

EIdSocketError EIdSocketError::FromSystemError(int error)
{
    // The user is told these three with the numbers and texts that the Windows build shows, so
    // that a support call reads the same on every platform.
    if (error == ConnectionRefusedError())
        return EIdSocketError(10061, QStringLiteral("Connection refused."));
    if (error == ConnectionTimedOutError())
        return EIdSocketError(10060, QStringLiteral("Connection timed out."));
    return EIdSocketError(error, SocketErrorText(error));
}

EIdSocketError EIdSocketError::HostNotFound()
{
    return EIdSocketError(11001, QStringLiteral("Host not found."));
}
