#include "platform/ftp/TcpConnection.h"

#include "platform/ftp/IdExceptions.h"

#include <QDeadlineTimer>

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
constexpr int SendFlags = MSG_NOSIGNAL;  // a peer that went away must not raise SIGPIPE
#else
constexpr int SendFlags = 0;
#endif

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

// poll() for one event, retried after signals with what is left of the time. False on time-out.
bool WaitFor(int socket, short events, int timeoutMs)
{
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                  : QDeadlineTimer(timeoutMs);
    for (;;) {
        pollfd entry{socket, events, 0};
        const int ready = poll(&entry, 1, int(deadline.remainingTime()));  // -1: forever
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            ThrowLastError();
    }
}

} // namespace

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

    // Non-blocking while connecting, so that a signal or a time-out of our own cannot leave the
    // attempt in an unknown state.
    try {
        SetNonBlocking(m_socket, true);
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
            if (errno != EINPROGRESS)
                ThrowLastError();
            if (!WaitFor(m_socket, POLLOUT, timeoutMs > 0 ? timeoutMs : -1))
                throw EIdSocketError::FromErrno(ETIMEDOUT);
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
                ThrowLastError();
            if (error != 0)
                throw EIdSocketError::FromErrno(error);
        }
        SetNonBlocking(m_socket, false);
    } catch (...) {
        Close();
        throw;
    }
}

bool TcpConnection::IsOpen() const noexcept
{
    return m_socket >= 0;
}

void TcpConnection::SendAll(const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t sent = ::send(m_socket, data, size_t(size), SendFlags);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            ThrowLastError();
        }
        data += sent;
        size -= sent;
    }
}

qsizetype TcpConnection::Receive(char* buffer, qsizetype capacity, int timeoutMs)
{
    for (;;) {
        if (!WaitFor(m_socket, POLLIN, timeoutMs))
            throw EIdReadTimeout();
        const ssize_t received = ::recv(m_socket, buffer, size_t(capacity), 0);
        if (received > 0)
            return received;
        if (received == 0)
            throw EIdConnClosedGracefully();
        if (errno != EINTR && errno != EAGAIN)
            ThrowLastError();
    }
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

void TcpConnection::Finish() noexcept
{
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_WR);
    Close();
}

void TcpConnection::Abort() noexcept
{
    if (m_socket >= 0) {
        const linger reset{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    Close();
}

void TcpConnection::Close() noexcept
{
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}
