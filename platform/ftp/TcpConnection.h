#pragma once

#include "platform/core/WaitInterrupt.h"
#include "platform/ftp/Socket.h"

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <memory>

class TlsChannel;
class TlsContext;
// The host's first IPv4 address. Throws EIdSocketError 11001 "Host not found." when it has none.
Ipv4Address ResolveIPv4(const QString& host);

// One TCP connection over IPv4. Every call that waits on the peer takes a deadline for the whole
// call and raises EIdReadTimeout when it passes; the socket itself never blocks, so that no send
// or read can outlast its deadline. Every other failure is an EIdSocketError with the platform's
// number and text; Receive() also raises EIdConnClosedGracefully. After StartTls every byte goes
// through TLS, with the same deadlines, and a broken TLS stream raises EIdTLSError. While the
// interrupt given to SetInterrupt is raised, every wait ends at once with EAbort.
class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // The interrupt that the waits also watch, from now on (null: none); it must outlive the
    // connection or be replaced first.
    void SetInterrupt(const WaitInterrupt* interrupt) noexcept { m_interrupt = interrupt; }

    // Opens the connection; timeoutMs <= 0 leaves the limit to the operating system.
    void Connect(const Ipv4Address& address, quint16 port, int timeoutMs);
    bool IsOpen() const noexcept;
    const Ipv4Address& Peer() const noexcept { return m_peer; }

    // Makes the open connection a TLS one: the handshake within the deadline, and the certificate
    // check of the context. Resumes the context's newest session when it has one. On failure the
    // connection is closed.
    void StartTls(TlsContext& context, const QDeadlineTimer& deadline);

    // Hands every byte to the system before the deadline passes, or raises EIdReadTimeout.
    void SendAll(const char* data, qsizetype size, const QDeadlineTimer& deadline);

    // Returns how many bytes arrived, at least one, once some have; EIdReadTimeout when none
    // have by the deadline.
    qsizetype Receive(char* buffer, qsizetype capacity, const QDeadlineTimer& deadline);

    // Wait until the socket can be read or written, or raise EIdReadTimeout at the deadline.
    // The one place that waits on the peer: a layer over this connection (TLS) waits here too.
    void WaitReadable(const QDeadlineTimer& deadline) const;
    void WaitWritable(const QDeadlineTimer& deadline) const;
    void Wait(WaitDirection direction, const QDeadlineTimer& deadline) const;

    // The socket, for a library that moves the bytes itself through SendSome and ReceiveSome
    // (SSH) and waits here for what it asks; NoSocket when closed.
    SocketHandle Handle() const noexcept { return m_socket; }

    // True when the peer has closed its side and nothing unread is left; never blocks.
    bool PeerHasClosed() const;

    // Ends our sending side (over TLS with its close notification first) before the deadline, so
    // that the peer reads the end of the data; the connection stays open for what the peer may
    // still send.
    void FinishSending(const QDeadlineTimer& deadline);
    // Ends our sending side without waiting, then closes.
    void Finish() noexcept;
    // Closes with a reset, so that the peer cannot take what it received for the whole.
    void Abort() noexcept;
    void Close() noexcept;

private:
    // Runs a TLS step until it needs no more waiting, waiting here for what it asks.
    template <typename Step>
    void RunTls(Step step, const QDeadlineTimer& deadline);

    bool WaitFor(WaitDirection direction, const QDeadlineTimer& deadline) const;

    SocketHandle m_socket = NoSocket;
    const WaitInterrupt* m_interrupt = nullptr;
    Ipv4Address m_peer{};
    std::unique_ptr<TlsChannel> m_tls;
};
