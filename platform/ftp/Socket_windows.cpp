/*
 * Implements the socket calls on Winsock, which has to be started before sockets or name lookups
 * work; looking up a host and opening a socket therefore both go through WinsockStarted first.
 * Failures are read from WSAGetLastError, which the next Winsock call may overwrite. A connect can
 * still be under way when StartConnect returns, and ConnectResult gives its outcome once the
 * socket is writable. Sends and receives share Transferred, which separates bytes moved, a call
 * that would have to wait, and a real error.
 */
#include "platform/ftp/Socket.h"

#include <algorithm>
#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace {

// Winsock is started once for the process and never stopped: sockets may live until exit.
bool WinsockStarted()
{
    // The static is initialised once even when several threads arrive together, and a failed start
    // is remembered as well: later calls return false without another try.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SocketTransfer Transferred(int bytes)
{
    if (bytes != SOCKET_ERROR)
        return {qsizetype(bytes)};
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return {0, true};
    return {0, false, error};
}

} // namespace

int LastSocketError()
{
    return WSAGetLastError();
}

int ConnectionRefusedError()
{
    return WSAECONNREFUSED;
}

int ConnectionTimedOutError()
{
    return WSAETIMEDOUT;
}

QString SocketErrorText(int error)
{
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast here and the
    // LocalFree below. Inserts are ignored because no arguments are passed for placeholders such
    // as %1.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // System messages usually end in a line break, which trimmed removes; a number without a
    // message gives an empty string.
    QString result = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    return result;
}

bool LookUpIPv4(const QByteArray& host, Ipv4Address& octets, int& error)
{
    error = 0;
    if (!WinsockStarted()) {
        error = WSASYSNOTREADY;
        return false;
    }
    // Winsock's getaddrinfo takes the system's code page; the wide form takes any name.
    const std::wstring name = QString::fromUtf8(host).toStdWString();
    ADDRINFOW wideHints{};
    wideHints.ai_family = AF_INET;
    wideHints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* wide = nullptr;
    if (GetAddrInfoW(name.c_str(), nullptr, &wideHints, &wide) != 0 || wide == nullptr)
        return false;
    const auto* address = reinterpret_cast<const sockaddr_in*>(wide->ai_addr);
    std::memcpy(octets.data(), &address->sin_addr.s_addr, 4);
    FreeAddrInfoW(wide);
    return true;
}

bool IsAddressText(const QByteArray& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.constData(), address) == 1 || inet_pton(AF_INET6, host.constData(), address) == 1;
}

SocketHandle OpenTcpSocket()
{
    if (!WinsockStarted())
        return NoSocket;
    // Not inherited by child processes (the browser the program starts).
    const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return NoSocket;
    u_long on = 1;
    if (ioctlsocket(socket, FIONBIO, &on) != 0) {
        // closesocket may replace the last error, so the reason is kept and set again for
        // LastSocketError.
        const int error = WSAGetLastError();
        ::closesocket(socket);
        WSASetLastError(error);
        return NoSocket;
    }
    return SocketHandle(socket);
}

bool StartConnect(SocketHandle socket, const Ipv4Address& address, quint16 port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr.s_addr, address.data(), 4);
    // Winsock reports a non-blocking connect that is under way as WSAEWOULDBLOCK, where POSIX uses
    // EINPROGRESS.
    return ::connect(SOCKET(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0
        || WSAGetLastError() == WSAEWOULDBLOCK;
}

int ConnectResult(SocketHandle socket)
{
    int error = 0;
    int length = sizeof error;
    if (getsockopt(SOCKET(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return -1;
    return error;
}

// Winsock takes the length as an int, so one call offers at most 1 << 30 bytes (1 GiB): of a 3 GiB
// buffer no more than the first third can go, and the caller must continue from the returned
// count.
SocketTransfer SendSome(SocketHandle socket, const char* data, qsizetype size)
{
    // Winsock raises no signal for a peer that went away.
    return Transferred(::send(SOCKET(socket), data, int(std::min<qsizetype>(size, 1 << 30)), 0));
}

SocketTransfer ReceiveSome(SocketHandle socket, char* buffer, qsizetype capacity)
{
    return Transferred(::recv(SOCKET(socket), buffer, int(std::min<qsizetype>(capacity, 1 << 30)), 0));
}

bool PeerClosed(SocketHandle socket)
{
    // The socket is non-blocking: a peek that finds nothing says so at once.
    char byte;
    const int peeked = ::recv(SOCKET(socket), &byte, 1, MSG_PEEK);
    // A waiting byte gives false even if the peer has closed after sending it; 0 is the end of the
    // stream, and an error other than WSAEWOULDBLOCK counts as closed.
    return peeked == 0 || (peeked == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

void ShutdownSending(SocketHandle socket) noexcept
{
    ::shutdown(SOCKET(socket), SD_SEND);
}

void ResetOnClose(SocketHandle socket) noexcept
{
    // With linger on and a time of zero, closesocket discards unsent data and resets the
    // connection.
    const linger reset{1, 0};
    ::setsockopt(SOCKET(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
}

void CloseSocket(SocketHandle socket) noexcept
{
    ::closesocket(SOCKET(socket));
}
