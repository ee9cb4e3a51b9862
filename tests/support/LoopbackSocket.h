#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// The sockets of the test servers of our own (the hostile PostgreSQL stand-ins, the scripted FTP
// server, the silent peers), on 127.0.0.1 only: one file per system, so that the servers run
// inside the test program on Linux and on Windows alike. Every socket is non-blocking and is not
// inherited by child processes; waits are bounded by the caller's slices.
namespace loopback {

// A descriptor, or on Windows a SOCKET.
using Socket = qintptr;
constexpr Socket NoSocket = -1;
// What Send and Receive return when the call would have to wait.
constexpr qint64 WouldBlock = -2;

// A listening socket on 127.0.0.1 and a free port; who names the server in the fatal message when
// there is none.
Socket Listen(quint16& port, int backlog, const char* who);
// The next waiting connection (with Nagle's delay off, so that what a server sends leaves at once),
// or NoSocket.
Socket Accept(Socket listener);
// Starts connecting to 127.0.0.1:port without waiting for the answer; NoSocket on failure.
Socket StartConnect(quint16 port);

// Whether the socket became readable (a connection waits, bytes or the end arrived) or writable
// within ms milliseconds.
bool WaitReadable(Socket socket, int ms);
bool WaitWritable(Socket socket, int ms);

// The bytes moved, 0 on receive when the peer has closed, WouldBlock, or -1 on failure. A send to
// a peer that went away raises no signal.
qint64 Send(Socket socket, const char* data, qsizetype size);
qint64 Receive(Socket socket, char* buffer, qsizetype capacity);

void ShutdownBoth(Socket socket);
void Close(Socket socket);

// A port on 127.0.0.1 that nothing listens on: the system hands out a free one and it is let go
// at once, so a connection to it is refused.
quint16 ClosedPort();

// Waits in slices for readable, looking at the stop flag between them; false once stopping.
inline bool WaitReadableUnlessStopping(Socket socket, const std::atomic<bool>& stopping)
{
    while (!stopping) {
        if (WaitReadable(socket, 20))
            return true;
    }
    return false;
}

// Accepts connections on listener until stopping is set, handing each to serve (which owns it).
inline void AcceptUntilStopped(Socket listener, const std::atomic<bool>& stopping,
                               const std::function<void(Socket)>& serve)
{
    while (WaitReadableUnlessStopping(listener, stopping)) {
        const Socket client = Accept(listener);
        if (client != NoSocket)
            serve(client);
    }
}

} // namespace loopback
