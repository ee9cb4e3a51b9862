#pragma once

#include "platform/ftp/Socket.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// TLS for the FTP client's connections, over OpenSSL 3. This file and its .cpp are the only ones
// that talk to OpenSSL; TcpConnection drives them and does every wait, so that TLS reads and
// writes keep the same deadlines as plain ones.

// What one FTP session shares among its connections: the trust, the name the server must prove,
// and the TLS session that data connections resume (servers such as vsftpd refuse a data
// connection that does not resume the control connection's session).
class TlsContext {
public:
    // Trusts the certificates in caFile, or the system's store when caFile is empty. The server's
    // certificate must name host: a DNS name, or an IPv4 or IPv6 address in its text form.
    // Throws EIdTLSError when caFile cannot be read or holds no certificate.
    TlsContext(const QString& host, const QString& caFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    struct Impl;

private:
    friend class TlsChannel;
    std::unique_ptr<Impl> d;
};

// What a TLS step needs before it can go on: nothing (it is done), or the socket readable or
// writable.
enum class TlsWait {
    None,
    Readable,
    Writable,
};

// The client side of one TLS connection over a connected non-blocking socket, which it does not
// own. No call blocks: each does what it can and says what to wait for before it is called again.
class TlsChannel {
public:
    // Offers the context's latest session for resumption.
    TlsChannel(TlsContext& context, SocketHandle socket);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Throws EIdTLSError with one message for each reason: the certificate (not trusted, another
    // host, expired, not valid yet, refused for another reason), the server closing the
    // connection during the handshake, or a failed negotiation.
    TlsWait Handshake();
    // got > 0 when it returns None. Throws EIdConnClosedGracefully when the server has closed the
    // connection, EIdSocketError for a socket failure and EIdTLSError for a broken TLS stream.
    TlsWait Read(char* buffer, qsizetype capacity, qsizetype& got);
    // written > 0 when it returns None; the same failures as Read.
    TlsWait Write(const char* data, qsizetype size, qsizetype& written);
    // Sends the close notification that tells the server the data ended here.
    TlsWait Shutdown();

    // Reads, without waiting, what the server has sent already (at most a few hundred KiB), and
    // drops it: the session tickets of a TLS 1.3 server, which later data connections resume,
    // and nothing unread that would turn the close into a reset. Only after the handshake.
    void TakeWhatHasArrived() noexcept;

    bool SessionReused() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
