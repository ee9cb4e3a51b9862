#pragma once

#include "platform/core/Exception.h"

#include <QString>

// The FTP client's failures. Callers that must tell them apart catch the subclasses; the error box
// shows Message() of any of them.

// A failure of the operating system's socket layer. Number() is the platform's socket error
// number: the Winsock numbers for the cases the user is told about by name (11001 host not
// found, 10061 refused, 10060 timed out), the system's errno otherwise.
class EIdSocketError : public Exception {
public:
    EIdSocketError(int number, const QString& text);
    int Number() const noexcept { return m_number; }

    // The error for a number of the system's socket calls (errno, or Winsock's).
    static EIdSocketError FromSystemError(int error);
    static EIdSocketError HostNotFound();

private:
    int m_number;
};

class EIdReadTimeout : public Exception {
public:
    EIdReadTimeout() : Exception(QStringLiteral("Read timed out.")) {}
};

// The peer closed the connection while we still expected to hear from it.
class EIdConnClosedGracefully : public Exception {
public:
    EIdConnClosedGracefully() : Exception(QStringLiteral("Connection Closed Gracefully.")) {}
};

// The server answered with a reply that refuses the step; Message() is the reply's text.
class EIdReplyRFCError : public Exception {
public:
    EIdReplyRFCError(int code, const QString& text) : Exception(text), m_code(code) {}
    int ErrorCode() const noexcept { return m_code; }

private:
    int m_code;
};

// The server sent something that is no FTP reply, or a PASV reply without a usable port.
class EIdFTPProtocolError : public Exception {
public:
    using Exception::Exception;
};

// A TLS failure: the CA file, the server's certificate, the handshake or the TLS stream. The
// message names the reason and begins with "TLS: ".
class EIdTLSError : public Exception {
public:
    using Exception::Exception;
};

// The server's certificate was refused: our verdict, which no text of the server's replaces.
class EIdTLSCertificateError : public EIdTLSError {
public:
    using EIdTLSError::EIdTLSError;
};

// The caller ended an upload through its progress hook.
class EIdTransferCancelled : public Exception {
public:
    EIdTransferCancelled() : Exception(QStringLiteral("The transfer was cancelled.")) {}
};

class EIdHostRequired : public Exception {
public:
    EIdHostRequired() : Exception(QStringLiteral("A Host is required")) {}
};

class EIdAlreadyConnected : public Exception {
public:
    EIdAlreadyConnected() : Exception(QStringLiteral("Already connected.")) {}
};

class EIdNotConnected : public Exception {
public:
    EIdNotConnected() : Exception(QStringLiteral("Not Connected")) {}
};

// A value that would end or split a command line on the control connection (CR, LF or NUL), or
// a setting the client does not support. Raised before anything is sent.
class EIdFTPInvalidArgument : public Exception {
public:
    using Exception::Exception;
};
