/*
 * Moves the bytes of one TCP connection, in the clear or through a TLS channel, and turns each
 * "would block" into a wait bounded by the caller's deadline. Sending and receiving try the socket
 * first and wait only when it refuses; the waits meet in WaitFor, which also watches the
 * interrupt. StartTls switches both directions by setting m_tls. The channel borrows the socket
 * handle, so it is destroyed before the socket is closed.
 */
#include "platform/ftp/TcpConnection.h"

#include "platform/core/Exception.h"
#include "platform/core/WaitInterrupt.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/TlsChannel.h"

namespace {

[[noreturn]] void ThrowLastError()
{
    throw EIdSocketError::FromSystemError(LastSocketError());
}

} // namespace

// One event beside the interrupt; false on time-out.
bool TcpConnection::WaitFor(WaitDirection direction, const QDeadlineTimer& deadline) const
{
    switch (WaitForSocket(m_socket, direction, m_interrupt, deadline)) {
    case WaitOutcome::Ready:
        return true;
    case WaitOutcome::Interrupted:
        throw EAbort();
    case WaitOutcome::TimedOut:
        return false;
    case WaitOutcome::Failed:
        break;
    }
    // Reached for Failed alone; a system call added before this could replace the error number it
    // reads.
    ThrowLastError();
}

Ipv4Address ResolveIPv4(const QString& host)
{
    const QByteArray name = host.toUtf8();
    // In a C string an embedded NUL would end the name early, and another host would be looked up.
    if (name.contains('\0'))
        throw EIdSocketError::HostNotFound();
    Ipv4Address octets{};
    int error = 0;
    if (!LookUpIPv4(name, octets, error)) {
        if (error != 0)
            throw EIdSocketError::FromSystemError(error);
        throw EIdSocketError::HostNotFound();
    }
    return octets;
}

TcpConnection::~TcpConnection()
{
    Close();
}

void TcpConnection::Connect(const Ipv4Address& address, quint16 port, int timeoutMs)
{
    Close();
    m_socket = OpenTcpSocket();
    if (m_socket == NoSocket)
        ThrowLastError();
    // Set before the outcome is known and kept by Close, so Peer() names the last address tried.
    m_peer = address;

    try {
        if (!StartConnect(m_socket, address, port))
            ThrowLastError();
        const QDeadlineTimer deadline = timeoutMs > 0 ? QDeadlineTimer(timeoutMs)
                                                      : QDeadlineTimer(QDeadlineTimer::Forever);
        // Writable means the attempt has ended, well or badly. WaitFor is used instead of Wait so
        // that a time-out is reported as a failed connect, not as EIdReadTimeout.
        if (!WaitFor(WaitDirection::Write, deadline))
            throw EIdSocketError::FromSystemError(ConnectionTimedOutError());
        // Negative: the query itself failed; positive: the connect's own error; 0: connected.
        const int error = ConnectResult(m_socket);
        if (error < 0)
            ThrowLastError();
        if (error != 0)
            throw EIdSocketError::FromSystemError(error);
    } catch (...) {
        Close();
        throw;
    }
}

bool TcpConnection::IsOpen() const noexcept
{
    return m_socket != NoSocket;
}

// Repeats the same step after each wait, as OpenSSL requires for an unfinished write. A read may
// ask for writability and a write for readability, so the step chooses the direction.
template <typename Step>
void TcpConnection::RunTls(Step step, const QDeadlineTimer& deadline)
{
    for (;;) {
        switch (step()) {
        case TlsWait::None:
            return;
        case TlsWait::Readable:
            WaitReadable(deadline);
            break;
        case TlsWait::Writable:
            WaitWritable(deadline);
            break;
        }
    }
}

void TcpConnection::StartTls(TlsContext& context, const QDeadlineTimer& deadline)
{
    try {
        m_tls = std::make_unique<TlsChannel>(context, m_socket);
        RunTls([&] { return m_tls->Handshake(); }, deadline);
    } catch (...) {
        Close();
        throw;
    }
}

void TcpConnection::SendAll(const char* data, qsizetype size, const QDeadlineTimer& deadline)
{
    if (m_tls) {
        while (size > 0) {
            qsizetype written = 0;
            // Partial writes are enabled and a TLS record holds at most 16384 bytes, so 40000
            // bytes can go as 16384, 16384 and 7232.
            RunTls([&] { return m_tls->Write(data, size, written); }, deadline);
            data += written;
            size -= written;
        }
        return;
    }
    while (size > 0) {
        const SocketTransfer sent = SendSome(m_socket, data, size);
        if (sent.wouldBlock) {
            WaitWritable(deadline);
            continue;
        }
        if (sent.error != 0)
            throw EIdSocketError::FromSystemError(sent.error);
        data += sent.bytes;
        size -= sent.bytes;
    }
}

qsizetype TcpConnection::Receive(char* buffer, qsizetype capacity, const QDeadlineTimer& deadline)
{
    if (m_tls) {
        qsizetype got = 0;
        // Reads before waiting: the channel may already hold decrypted bytes that the socket no
        // longer shows as readable.
        RunTls([&] { return m_tls->Read(buffer, capacity, got); }, deadline);
        return got;
    }
    for (;;) {
        const SocketTransfer received = ReceiveSome(m_socket, buffer, capacity);
        if (received.wouldBlock) {
            WaitReadable(deadline);
            continue;
        }
        if (received.error != 0)
            throw EIdSocketError::FromSystemError(received.error);
        // Zero bytes means the peer's orderly end, so capacity must be above 0.
        if (received.bytes == 0)
            throw EIdConnClosedGracefully();
        return received.bytes;
    }
}

void TcpConnection::WaitReadable(const QDeadlineTimer& deadline) const
{
    Wait(WaitDirection::Read, deadline);
}

void TcpConnection::WaitWritable(const QDeadlineTimer& deadline) const
{
    Wait(WaitDirection::Write, deadline);
}

void TcpConnection::Wait(WaitDirection direction, const QDeadlineTimer& deadline) const
{
    if (!WaitFor(direction, deadline))
        throw EIdReadTimeout();
}

bool TcpConnection::PeerHasClosed() const
{
    return m_socket == NoSocket || PeerClosed(m_socket);
}

void TcpConnection::FinishSending(const QDeadlineTimer& deadline)
{
    if (m_socket == NoSocket)
        return;
    // The close notification must precede the shutdown, after which nothing can be sent.
    if (m_tls)
        RunTls([&] { return m_tls->Shutdown(); }, deadline);
    ShutdownSending(m_socket);
}

void TcpConnection::Finish() noexcept
{
    try {
        // This deadline has already passed, so a notification that the socket does not take at
        // once is given up.
        FinishSending(QDeadlineTimer(0));
    } catch (...) {
        // Closing is all that is left to do.
    }
    Close();
}

void TcpConnection::Abort() noexcept
{
    if (m_socket != NoSocket)
        ResetOnClose(m_socket);
    // With the channel gone, Close skips its last read.
    m_tls.reset();
    Close();
}

void TcpConnection::Close() noexcept
{
    // Lets session tickets that have arrived reach the context, for the next data connection to
    // resume; bounded at 64 reads of 4096 bytes.
    if (m_tls)
        m_tls->TakeWhatHasArrived();
    m_tls.reset();
    if (m_socket != NoSocket) {
        CloseSocket(m_socket);
        m_socket = NoSocket;
    }
}
