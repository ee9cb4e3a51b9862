#include "platform/ftp/TcpConnection.h"

#include "platform/core/Exception.h"
#include "platform/core/WaitInterrupt.h"
#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/TlsChannel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// POSIX sockets. A Winsock build swaps the calls in this file only: closesocket, WSAGetLastError
// (whose numbers are already the ones EIdSocketError reports), ioctlsocket for non-blocking mode
// and WSAPoll.

namespace {

#ifdef MSG_NOSIGNAL
constexpr int SendFlags = MSG_NOSIGNAL; // a peer that went away must not raise SIGPIPE
#else
constexpr int SendFlags = 0;
#endif

// Milliseconds left for poll(): -1 waits for ever, 0 only looks. Long waits are cut to what an
// int holds; the caller loops until its deadline has passed.
int PollTimeout(const QDeadlineTimer& deadline)
{
    if (deadline.isForever())
        return -1;
    return int(std::min<qint64>(deadline.remainingTime(), 1 << 30));
}

[[noreturn]] void ThrowLastError()
{
    throw EIdSocketError::FromErrno(errno);
}

void SetNonBlocking(int socket, bool on)
{
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0)
        ThrowLastError();
}

} // namespace

// poll() for one event beside the interrupt, retried after signals with what is left of the
// time. False on time-out.
bool TcpConnection::WaitFor(short events, const QDeadlineTimer& deadline) const
{
    for (;;) {
        pollfd entries[2] = {{m_socket, events, 0}, {m_interrupt ? m_interrupt->Descriptor() : -1, POLLIN, 0}};
        const int ready = poll(entries, m_interrupt ? 2 : 1, PollTimeout(deadline));
        if (ready > 0 && (entries[1].revents & POLLIN))
            throw EAbort();
        if (ready > 0)
            return true;
        if (ready == 0 && deadline.hasExpired())
            return false;
        if (ready < 0 && errno != EINTR)
            ThrowLastError();
    }
}

Ipv4Address ResolveIPv4(const QString& host)
{
    const QByteArray name = host.toUtf8();
    if (name.contains('\0'))
        throw EIdSocketError::HostNotFound();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (status == EAI_SYSTEM)
        ThrowLastError();
    if (status != 0 || found == nullptr)
        throw EIdSocketError::HostNotFound();
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    Ipv4Address octets;
    std::memcpy(octets.data(), &address->sin_addr.s_addr, 4);
    freeaddrinfo(found);
    return octets;
}

TcpConnection::~TcpConnection()
{
    Close();
}

void TcpConnection::Connect(const Ipv4Address& address, quint16 port, int timeoutMs)
{
    Close();
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        ThrowLastError();
    m_peer = address;

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr.s_addr, address.data(), 4);

    // Non-blocking for good: a signal or a time-out of our own cannot leave the attempt in an
    // unknown state, and a later send() that finds the buffer full returns instead of waiting
    // past its deadline.
    try {
        SetNonBlocking(m_socket, true);
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
            if (errno != EINPROGRESS)
                ThrowLastError();
            const QDeadlineTimer deadline = timeoutMs > 0 ? QDeadlineTimer(timeoutMs)
                                                          : QDeadlineTimer(QDeadlineTimer::Forever);
            if (!WaitFor(POLLOUT, deadline))
                throw EIdSocketError::FromErrno(ETIMEDOUT);
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
                ThrowLastError();
            if (error != 0)
                throw EIdSocketError::FromErrno(error);
        }
    } catch (...) {
        Close();
        throw;
    }
}

bool TcpConnection::IsOpen() const noexcept
{
    return m_socket >= 0;
}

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
            RunTls([&] { return m_tls->Write(data, size, written); }, deadline);
            data += written;
            size -= written;
        }
        return;
    }
    while (size > 0) {
        const ssize_t sent = ::send(m_socket, data, size_t(size), SendFlags);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                WaitWritable(deadline);
            else if (errno != EINTR)
                ThrowLastError();
            continue;
        }
        data += sent;
        size -= sent;
    }
}

qsizetype TcpConnection::Receive(char* buffer, qsizetype capacity, const QDeadlineTimer& deadline)
{
    if (m_tls) {
        qsizetype got = 0;
        RunTls([&] { return m_tls->Read(buffer, capacity, got); }, deadline);
        return got;
    }
    for (;;) {
        const ssize_t received = ::recv(m_socket, buffer, size_t(capacity), 0);
        if (received > 0)
            return received;
        if (received == 0)
            throw EIdConnClosedGracefully();
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            WaitReadable(deadline);
        else if (errno != EINTR)
            ThrowLastError();
    }
}

void TcpConnection::WaitReadable(const QDeadlineTimer& deadline) const
{
    if (!WaitFor(POLLIN, deadline))
        throw EIdReadTimeout();
}

void TcpConnection::WaitWritable(const QDeadlineTimer& deadline) const
{
    if (!WaitFor(POLLOUT, deadline))
        throw EIdReadTimeout();
}

bool TcpConnection::PeerHasClosed() const
{
    if (m_socket < 0)
        return true;
    pollfd entry{m_socket, POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0)
        return false;
    char byte;
    const ssize_t peeked = ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EINTR);
}

void TcpConnection::FinishSending(const QDeadlineTimer& deadline)
{
    if (m_socket < 0)
        return;
    if (m_tls)
        RunTls([&] { return m_tls->Shutdown(); }, deadline);
    ::shutdown(m_socket, SHUT_WR);
}

void TcpConnection::Finish() noexcept
{
    try {
        FinishSending(QDeadlineTimer(0));
    } catch (...) {
        // Closing is all that is left to do.
    }
    Close();
}

void TcpConnection::Abort() noexcept
{
    if (m_socket >= 0) {
        const linger reset{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    m_tls.reset();
    Close();
}

void TcpConnection::Close() noexcept
{
    if (m_tls)
        m_tls->TakeWhatHasArrived();
    m_tls.reset();
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}
