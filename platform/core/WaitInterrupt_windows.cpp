/*
 * Lets one thread cut short another's socket wait under Winsock. The constructor builds and checks
 * the connected pair before its handles are stored; from then on a raise is an unread byte, so one
 * made before a wait begins still ends that wait. Both wait functions go through one select() loop
 * that reports which socket was ready, and each then applies its own precedence.
 */
#include "platform/core/WaitInterrupt.h"

#include "platform/core/Exception.h"

#include <QString>

#include <algorithm>

#include <winsock2.h>
#include <ws2tcpip.h>

// A pair of connected loopback sockets: select(), which waits on the peer's socket, waits on
// sockets only. Raise() sends a byte to the pair's other end; Clear() reads whatever came.

namespace {

void StartWinsock()
{
    // A static local is initialised once, even with several threads arriving together. A failure
    // is remembered as well: later calls throw without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw Exception(QStringLiteral("Cannot make the interrupt of a wait: Winsock does not start"));
}

[[noreturn]] void ThrowLastError()
{
    throw Exception(QStringLiteral("Cannot make the interrupt of a wait: Socket Error # %1").arg(WSAGetLastError()));
}

void SetNonBlocking(SOCKET socket)
{
    u_long on = 1;
    if (ioctlsocket(socket, FIONBIO, &on) != 0)
        ThrowLastError();
}

} // namespace

WaitInterrupt::WaitInterrupt()
{
    StartWinsock();
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKET writable = INVALID_SOCKET;
    SOCKET readable = INVALID_SOCKET;
    // All three handles start as INVALID_SOCKET, so the handler can tell which were opened. The
    // destructor does not run for a constructor that throws, so the closing has to happen here.
    try {
        if (listener == INVALID_SOCKET)
            ThrowLastError();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        // Port 0 in the zeroed address lets the system pick a free port; getsockname() then writes
        // the chosen one into address for the connect below.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ThrowLastError();
        // The listener's backlog completes the connection before accept() is called, so one thread
        // can do both ends in turn.
        writable = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (writable == INVALID_SOCKET
            || ::connect(writable, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ThrowLastError();
        readable = ::accept(listener, nullptr, nullptr);
        if (readable == INVALID_SOCKET)
            ThrowLastError();
        // Another program on the machine may have connected first: the pair must be our own.
        sockaddr_in mine{};
        sockaddr_in peer{};
        int mineLength = sizeof mine;
        int peerLength = sizeof peer;
        if (::getsockname(writable, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0
            || ::getpeername(readable, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            ThrowLastError();
        // The accepted socket's peer port must be the port that our connecting end holds.
        if (mine.sin_port != peer.sin_port)
            throw Exception(QStringLiteral("Cannot make the interrupt of a wait: a stranger connected first"));
        // Set only now: a non-blocking connect() would return before it finished and count as a
        // failure above. From here on, Clear() can drain without hanging and Raise() cannot block.
        SetNonBlocking(readable);
        SetNonBlocking(writable);
        // Without this, a second byte could be held back until the first is acknowledged, delaying
        // a raise.
        const BOOL noDelay = TRUE;
        ::setsockopt(writable, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    } catch (...) {
        for (SOCKET s : {listener, writable, readable}) {
            if (s != INVALID_SOCKET)
                ::closesocket(s);
        }
        throw;
    }
    ::closesocket(listener);
    m_readable = qintptr(readable);
    m_writable = qintptr(writable);
}

// No thread may still be waiting on this object or raising it, since the handles close here.
WaitInterrupt::~WaitInterrupt()
{
    ::closesocket(SOCKET(m_readable));
    ::closesocket(SOCKET(m_writable));
}

void WaitInterrupt::Raise() noexcept
{
    // A full buffer (never reached) leaves bytes unread, which keeps it readable all the same.
    const char one = 1;
    ::send(SOCKET(m_writable), &one, 1, 0);
}

void WaitInterrupt::Clear() noexcept
{
    char bytes[64];
    // Three raises may leave three bytes, and one Clear() takes them all. On an empty socket
    // recv() returns an error instead of blocking, which ends the loop.
    while (::recv(SOCKET(m_readable), bytes, sizeof bytes, 0) > 0) {
    }
}

namespace {

// The defaults describe a timeout. Both flags can be true at once; the callers decide which one
// counts.
struct Readiness {
    WaitOutcome outcome = WaitOutcome::TimedOut;
    bool first = false;
    bool second = false;
};

// select() for the first socket and the second (INVALID_SOCKET: none). A failed connect shows in
// the exception set, which counts as ready as poll()'s POLLERR does.
Readiness Select(SOCKET first, WaitDirection direction, SOCKET second, const QDeadlineTimer& deadline)
{
    // select() overwrites its sets, so each pass fills them anew and works out the time left
    // again.
    for (;;) {
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if (direction != WaitDirection::Write)
            FD_SET(first, &readable);
        if (direction != WaitDirection::Read)
            FD_SET(first, &writable);
        FD_SET(first, &failed);
        if (second != INVALID_SOCKET)
            FD_SET(second, &readable);
        timeval timeout{};
        timeval* limit = nullptr;
        if (!deadline.isForever()) {
            // The cap is 1073741824 ms, about 12 days, which keeps the seconds within a long. 1500
            // ms left gives 1 s and 500000 us; a passed deadline gives 0, so the sockets are still
            // looked at once.
            const qint64 left = std::min<qint64>(deadline.remainingTime(), 1 << 30);
            timeout.tv_sec = long(left / 1000);
            timeout.tv_usec = long(left % 1000) * 1000;
            limit = &timeout;
        }
        const int ready = ::select(0, &readable, &writable, &failed, limit);
        if (ready == SOCKET_ERROR)
            return {WaitOutcome::Failed};
        if (ready > 0)
            return {WaitOutcome::Ready,
                    FD_ISSET(first, &readable) || FD_ISSET(first, &writable) || FD_ISSET(first, &failed),
                    second != INVALID_SOCKET && FD_ISSET(second, &readable) != 0};
        // A wait cut by the cap, or one that ended slightly early, goes round again.
        if (deadline.hasExpired())
            return {};
    }
}

SOCKET HandleOf(const WaitInterrupt* interrupt)
{
    return interrupt ? SOCKET(interrupt->Handle()) : INVALID_SOCKET;
}

} // namespace

WaitOutcome WaitForSocket(qintptr socket, WaitDirection direction, const WaitInterrupt* interrupt,
                          const QDeadlineTimer& deadline)
{
    const Readiness ready = Select(SOCKET(socket), direction, HandleOf(interrupt), deadline);
    // The second flag is tested whatever the first says, which is how the interrupt wins.
    if (ready.outcome == WaitOutcome::Ready && ready.second)
        return WaitOutcome::Interrupted;
    return ready.outcome;
}

WaitOutcome WaitForRaised(const WaitInterrupt& awaited, const WaitInterrupt* interrupt,
                          const QDeadlineTimer& deadline)
{
    const Readiness ready = Select(SOCKET(awaited.Handle()), WaitDirection::Read, HandleOf(interrupt), deadline);
    // Here the interrupt counts only when the awaited socket was not ready.
    if (ready.outcome == WaitOutcome::Ready && !ready.first)
        return WaitOutcome::Interrupted;
    return ready.outcome;
}
