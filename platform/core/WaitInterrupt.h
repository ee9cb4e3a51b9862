#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

// Cuts short a thread's wait for a peer, from any other thread. Raised, it stays raised until
// Clear(): every wait begun meanwhile ends at once. The waits below watch it beside a socket.
// On POSIX systems an eventfd, on Windows a pair of connected loopback sockets (select() waits
// on sockets only); each system's form lives in its own file.
class WaitInterrupt {
public:
    WaitInterrupt();
    ~WaitInterrupt();
    WaitInterrupt(const WaitInterrupt&) = delete;
    WaitInterrupt& operator=(const WaitInterrupt&) = delete;

    void Raise() noexcept;
    void Clear() noexcept;
    // Readable while raised: a descriptor, or on Windows a SOCKET.
    qintptr Handle() const noexcept { return m_readable; }

private:
    qintptr m_readable = -1;
    qintptr m_writable = -1; // the pair's other end where the system needs one
};

enum class WaitDirection { Read,
                           Write,
                           ReadOrWrite }; // whichever comes first
enum class WaitOutcome {
    Ready,       // the socket (errors and hang-ups included) or the awaited interrupt
    Interrupted, // the interrupt given to cut the wait short
    TimedOut,
    Failed, // the wait itself failed; the system's socket error says why
};

// Waits until the socket is ready in that direction, the interrupt (when given) is raised, or the
// deadline passes (never, when it is forever). The interrupt wins when both are ready.
WaitOutcome WaitForSocket(qintptr socket, WaitDirection direction, const WaitInterrupt* interrupt,
                          const QDeadlineTimer& deadline);

// Waits until awaited is raised, the interrupt (when given) is raised, or the deadline passes.
// The awaited one wins when both are raised.
WaitOutcome WaitForRaised(const WaitInterrupt& awaited, const WaitInterrupt* interrupt,
                          const QDeadlineTimer& deadline);
