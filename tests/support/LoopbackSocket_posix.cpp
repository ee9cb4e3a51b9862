/*
 * Implements the loopback sockets with POSIX calls, with Linux flags that make a socket
 * non-blocking and close it on exec from the moment it exists. Callers wait with WaitReadable or
 * WaitWritable and then call Accept, Send or Receive, which return at once. Moved turns the
 * results of send and recv into the values the header promises, so callers need not look at errno.
 */
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

namespace {

sockaddr_in LoopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Reads back the port that the system chose when the socket was bound to port 0; 0 on failure.
quint16 LocalPort(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return 0;
    return ntohs(address.sin_port);
}

// An error or hang-up on the socket also ends poll with a count above 0, so true means that the
// next call will not block, not that it will succeed. An interrupted poll gives false, like a
// timeout.
bool Wait(Socket socket, short events, int ms)
{
    pollfd entry{int(socket), events, 0};
    return poll(&entry, 1, ms) > 0;
}

qint64 Moved(ssize_t bytes)
{
    if (bytes >= 0)
        return bytes;
    // An interrupted call moved nothing and can be repeated, so it is reported like one that would
    // wait.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? WouldBlock : -1;
}

} // namespace

Socket Listen(quint16& port, int backlog, const char* who)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(0);
    // The order matters: the port is known only after bind, and errno must still be that of the
    // step that failed.
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0
        || listen(listener, backlog) < 0 || (port = LocalPort(listener)) == 0)
        qFatal("%s: cannot listen on 127.0.0.1: %s", who, strerror(errno));
    return listener;
}

Socket Accept(Socket listener)
{
    // On Linux an accepted socket does not take over the listener's non-blocking mode, so both
    // flags are given again.
    const int client = accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return NoSocket;
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return client;
}

Socket StartConnect(quint16 port)
{
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(port);
    if (client < 0)
        return NoSocket;
    // EINPROGRESS is the usual result for a non-blocking connect: the attempt goes on, and its end
    // shows as the socket turning writable.
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 && errno != EINPROGRESS) {
        close(client);
        return NoSocket;
    }
    return client;
}

bool WaitReadable(Socket socket, int ms)
{
    return Wait(socket, POLLIN, ms);
}

bool WaitWritable(Socket socket, int ms)
{
    return Wait(socket, POLLOUT, ms);
}

qint64 Send(Socket socket, const char* data, qsizetype size)
{
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the whole test program.
    return Moved(::send(int(socket), data, size_t(size), MSG_NOSIGNAL));
}

qint64 Receive(Socket socket, char* buffer, qsizetype capacity)
{
    return Moved(::recv(int(socket), buffer, size_t(capacity), 0));
}

void ShutdownBoth(Socket socket)
{
    ::shutdown(int(socket), SHUT_RDWR);
}

void Close(Socket socket)
{
    if (socket != NoSocket)
        ::close(int(socket));
}

quint16 ClosedPort()
{
    quint16 port = 0;
    // Bound, never listening: the port is the system's to hand out, and nothing answers on it.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(0);
    if (probe >= 0 && bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        port = LocalPort(probe);
    close(probe);
    // Still 0 when no port could be had.
    return port;
}

} // namespace loopback
