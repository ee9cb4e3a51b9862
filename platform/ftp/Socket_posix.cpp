/*
 * Implements the socket calls on the POSIX API, with errno as the one state they share: it must be
 * read before another system call can overwrite it. A connection goes from a looked-up address and
 * a new non-blocking socket to a connect that may still be under way on return; once the socket is
 * writable, ConnectResult gives the outcome. Sends and receives pass their raw result through
 * Transferred, which reports a full or empty buffer as wouldBlock and not as an error.
 */
#include "platform/ftp/Socket.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

#ifdef MSG_NOSIGNAL
constexpr int SendFlags = MSG_NOSIGNAL; // a peer that went away must not raise SIGPIPE
#else
constexpr int SendFlags = 0;
#endif

// Must run straight after the call whose result it takes, because it reads errno. A count of 0
// passes with wouldBlock false, which tells a closed peer from one that has sent nothing yet.
SocketTransfer Transferred(ssize_t bytes)
{
    if (bytes >= 0)
        return {qsizetype(bytes)};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return {0, true};
    return {0, false, errno};
}

} // namespace

int LastSocketError()
{
    return errno;
}

int ConnectionRefusedError()
{
    return ECONNREFUSED;
}

int ConnectionTimedOutError()
{
    return ETIMEDOUT;
}

QString SocketErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool LookUpIPv4(const QByteArray& host, Ipv4Address& octets, int& error)
{
    error = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.constData(), nullptr, &hints, &found);
    // EAI_SYSTEM is the status that leaves its reason in errno; for others, such as an unknown
    // name, error stays 0.
    if (status == EAI_SYSTEM)
        error = errno;
    if (status != 0 || found == nullptr)
        return false;
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(octets.data(), &address->sin_addr.s_addr, 4);
    freeaddrinfo(found);
    return true;
}

bool IsAddressText(const QByteArray& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.constData(), address) == 1 || inet_pton(AF_INET6, host.constData(), address) == 1;
}

SocketHandle OpenTcpSocket()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return NoSocket;
    // Non-blocking for good: a signal or a time-out of our own cannot leave an attempt in an
    // unknown state, and a send that finds the buffer full returns instead of waiting past its
    // deadline.
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        // close may change errno, so the reason for the failure is kept across it for
        // LastSocketError.
        const int error = errno;
        ::close(socket);
        errno = error;
        return NoSocket;
    }
    return socket;
}

bool StartConnect(SocketHandle socket, const Ipv4Address& address, quint16 port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr.s_addr, address.data(), 4);
    return ::connect(int(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0
        || errno == EINPROGRESS;
}

int ConnectResult(SocketHandle socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return -1;
    return error;
}

SocketTransfer SendSome(SocketHandle socket, const char* data, qsizetype size)
{
    for (;;) {
        const ssize_t sent = ::send(int(socket), data, size_t(size), SendFlags);
        if (sent >= 0 || errno != EINTR)
            return Transferred(sent);
    }
}

SocketTransfer ReceiveSome(SocketHandle socket, char* buffer, qsizetype capacity)
{
    for (;;) {
        const ssize_t received = ::recv(int(socket), buffer, size_t(capacity), 0);
        if (received >= 0 || errno != EINTR)
            return Transferred(received);
    }
}

bool PeerClosed(SocketHandle socket)
{
    pollfd entry{int(socket), POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0)
        return false;
    char byte;
    const ssize_t peeked = ::recv(int(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A peeked byte gives false, even if the peer has closed behind it, because there is still
    // data to read; 0 is the end of the stream, and a failure such as a reset counts as closed.
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EINTR);
}

void ShutdownSending(SocketHandle socket) noexcept
{
    ::shutdown(int(socket), SHUT_WR);
}

void ResetOnClose(SocketHandle socket) noexcept
{
    // Linger on with a time of zero: close then discards unsent data and sends a reset.
    const linger reset{1, 0};
    ::setsockopt(int(socket), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void CloseSocket(SocketHandle socket) noexcept
{
    ::close(int(socket));
}
