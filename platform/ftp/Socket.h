#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

// The system's TCP socket calls, one file per system. Error numbers are the system's own (errno,
// or Winsock's, which are the ones the messages show on every system); the sockets are
// non-blocking, and no call here waits on the peer (WaitForSocket does).

// An IPv4 address, most significant octet first.
using Ipv4Address = std::array<quint8, 4>;

// A descriptor, or on Windows a SOCKET.
using SocketHandle = qintptr;
constexpr SocketHandle NoSocket = -1;

// What one send or receive did: the bytes moved (0 on receive: the peer has closed), or that it
// would have to wait, or the error number of its failure.
struct SocketTransfer {
    qsizetype bytes = 0;
    bool wouldBlock = false;
    int error = 0;
};

// The error of the thread's last failed socket call.
int LastSocketError();
// The numbers of the failures that the messages name in words of their own, and the system's
// text for any other.
int ConnectionRefusedError();
int ConnectionTimedOutError();
QString SocketErrorText(int error);

// The host's first IPv4 address; false when it has none. error is set when the lookup itself
// failed rather than found nothing (0 otherwise).
bool LookUpIPv4(const QByteArray& host, Ipv4Address& address, int& error);
// Whether the text is an IPv4 or IPv6 address rather than a name.
bool IsAddressText(const QByteArray& host);

// A non-blocking TCP socket that child processes do not inherit; NoSocket on failure.
SocketHandle OpenTcpSocket();
// Starts connecting: true when it is under way or done, false on failure (LastSocketError).
bool StartConnect(SocketHandle socket, const Ipv4Address& address, quint16 port);
// The outcome of a connect once the socket is writable: 0, or the error number; -1 when the
// socket cannot tell (LastSocketError).
int ConnectResult(SocketHandle socket);

// One send or receive, retried after signals; a send to a peer that went away raises no signal.
SocketTransfer SendSome(SocketHandle socket, const char* data, qsizetype size);
SocketTransfer ReceiveSome(SocketHandle socket, char* buffer, qsizetype capacity);

// True when the peer has closed its side and nothing unread is left; never blocks.
bool PeerClosed(SocketHandle socket);

void ShutdownSending(SocketHandle socket) noexcept;
// Makes the close a reset, so that the peer cannot take what it received for the whole.
void ResetOnClose(SocketHandle socket) noexcept;
void CloseSocket(SocketHandle socket) noexcept;
