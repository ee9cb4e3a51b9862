/*
 * Implements the loopback sockets with Winsock. OpenSocket makes the sockets for listening,
 * connecting and probing and starts Winsock on first use, so no caller has to. The header's Socket
 * is a signed integer as wide as a SOCKET, so the two are cast back and forth, and Moved maps the
 * results of send and recv to the header's values.
 */
#include "tests/support/LoopbackSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace loopback {

namespace {

// Started once for the process and never stopped: the servers' sockets may live until exit.
void StartWinsock()
{
    // The initialisation of a local static runs once, even when several threads come here
    // together; the later calls only read the result.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        qFatal("loopback sockets: Winsock does not start");
}

sockaddr_in LoopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Gives the port chosen by the system after a bind to port 0, or 0 on failure.
quint16 LocalPort(SOCKET socket)
{
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR)
        return 0;
    return ntohs(address.sin_port);
}

// A socket of ours: non-blocking, and not handed to child processes.
SOCKET OpenSocket()
{
    StartWinsock();
    // The flag keeps the handle from being inherited from the start, so a child process created at
    // the same moment cannot get it.
    const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return socket;
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    return socket;
}

bool Wait(Socket socket, short events, int ms)
{
    WSAPOLLFD entry{SOCKET(socket), events, 0};
    // Errors and hang-ups count as ready too, so the call that follows may still fail. A failed
    // poll looks like a timeout.
    return WSAPoll(&entry, 1, ms) > 0;
}

qint64 Moved(int bytes)
{
    if (bytes != SOCKET_ERROR)
        return bytes;
    // Winsock reports through WSAGetLastError, not errno, and it must be read before another call
    // changes it.
    return WSAGetLastError() == WSAEWOULDBLOCK ? WouldBlock : -1;
}

} // namespace

Socket Listen(quint16& port, int backlog, const char* who)
{
    const SOCKET listener = OpenSocket();
    const sockaddr_in address = LoopbackAddress(0);
    // Stops at the first step that fails, so that the error in the message belongs to it.
    // LocalPort comes last, since there is no port before bind.
    if (listener == INVALID_SOCKET
        || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR
        || listen(listener, backlog) == SOCKET_ERROR || (port = LocalPort(listener)) == 0)
        qFatal("%s: cannot listen on 127.0.0.1: Winsock error %d", who, WSAGetLastError());
    return Socket(listener);
}

Socket Accept(Socket listener)
{
    const SOCKET client = accept(SOCKET(listener), nullptr, nullptr);
    if (client == INVALID_SOCKET)
        return NoSocket;
    // An accepted socket takes its listener's non-blocking mode; inheritance is set apart.
    SetHandleInformation(HANDLE(client), HANDLE_FLAG_INHERIT, 0);
    const BOOL one = TRUE;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return Socket(client);
}

Socket StartConnect(quint16 port)
{
    const SOCKET client = OpenSocket();
    const sockaddr_in address = LoopbackAddress(port);
    if (client == INVALID_SOCKET)
        return NoSocket;
    // WSAEWOULDBLOCK is the usual answer here, where POSIX has EINPROGRESS: the connection is
    // still being made, and the caller waits for the socket to turn writable.
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR
        && WSAGetLastError() != WSAEWOULDBLOCK) {
        closesocket(client);
        return NoSocket;
    }
    return Socket(client);
}

bool WaitReadable(Socket socket, int ms)
{
    return Wait(socket, POLLRDNORM, ms);
}

bool WaitWritable(Socket socket, int ms)
{
    return Wait(socket, POLLWRNORM, ms);
}

qint64 Send(Socket socket, const char* data, qsizetype size)
{
    // Winsock takes the size as an int, so one call moves at most 1 GiB (1 << 30 bytes). Of 3 GiB
    // at most the first is sent, and the returned count tells the caller where to go on.
    return Moved(::send(SOCKET(socket), data, int(qMin<qsizetype>(size, 1 << 30)), 0));
}

qint64 Receive(Socket socket, char* buffer, qsizetype capacity)
{
    return Moved(::recv(SOCKET(socket), buffer, int(qMin<qsizetype>(capacity, 1 << 30)), 0));
}

void ShutdownBoth(Socket socket)
{
    ::shutdown(SOCKET(socket), SD_BOTH);
}

void Close(Socket socket)
{
    if (socket != NoSocket)
        closesocket(SOCKET(socket));
}

// Returns 0 when no port could be bound.
quint16 ClosedPort()
{
    quint16 port = 0;
    // Bound, never listening: the port is the system's to hand out, and nothing answers on it.
    const SOCKET probe = OpenSocket();
    const sockaddr_in address = LoopbackAddress(0);
    if (probe != INVALID_SOCKET && bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        port = LocalPort(probe);
    closesocket(probe);
    return port;
}

} // namespace loopback
