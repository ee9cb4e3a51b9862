#include "platform/core/WaitInterrupt.h"

#include "platform/core/Exception.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// An eventfd: one descriptor that any thread can make readable, and that poll() watches beside
// the peer's socket.
WaitInterrupt::WaitInterrupt() : m_readable(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_readable < 0)
        throw Exception(QStringLiteral("Cannot make the interrupt of a wait: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

WaitInterrupt::~WaitInterrupt()
{
    ::close(int(m_readable));
}

void WaitInterrupt::Raise() noexcept
{
    const quint64 one = 1;
    // A full counter (never reached) is still readable, which is all a wait looks at.
    [[maybe_unused]] const ssize_t written = ::write(int(m_readable), &one, sizeof one);
}

void WaitInterrupt::Clear() noexcept
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t read = ::read(int(m_readable), &count, sizeof count);
}

namespace {

// Milliseconds left for poll(): -1 waits for ever, 0 only looks. Long waits are cut to what an
// int holds; the caller loops until its deadline has passed.
int PollTimeout(const QDeadlineTimer& deadline)
{
    if (deadline.isForever())
        return -1;
    return int(std::min<qint64>(deadline.remainingTime(), 1 << 30));
}

struct Readiness {
    WaitOutcome outcome = WaitOutcome::TimedOut;
    bool first = false;
    bool second = false;
};

// poll() for the first descriptor and the second (-1: none), retried after signals with what is
// left of the time.
Readiness Poll(int first, short events, int second, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd entries[2] = {{first, events, 0}, {second, POLLIN, 0}};
        const int ready = ::poll(entries, second >= 0 ? 2 : 1, PollTimeout(deadline));
        if (ready > 0)
            return {WaitOutcome::Ready, entries[0].revents != 0, (entries[1].revents & POLLIN) != 0};
        if (ready == 0 && deadline.hasExpired())
            return {};
        if (ready < 0 && errno != EINTR)
            return {WaitOutcome::Failed};
    }
}

int HandleOf(const WaitInterrupt* interrupt)
{
    return interrupt ? int(interrupt->Handle()) : -1;
}

} // namespace

WaitOutcome WaitForSocket(qintptr socket, WaitDirection direction, const WaitInterrupt* interrupt,
                          const QDeadlineTimer& deadline)
{
    const short events = direction == WaitDirection::Read ? POLLIN
        : direction == WaitDirection::Write               ? POLLOUT
                                                          : short(POLLIN | POLLOUT);
    const Readiness ready = Poll(int(socket), events, HandleOf(interrupt), deadline);
    if (ready.outcome == WaitOutcome::Ready && ready.second)
        return WaitOutcome::Interrupted;
    return ready.outcome;
}

WaitOutcome WaitForRaised(const WaitInterrupt& awaited, const WaitInterrupt* interrupt,
                          const QDeadlineTimer& deadline)
{
    const Readiness ready = Poll(int(awaited.Handle()), POLLIN, HandleOf(interrupt), deadline);
    if (ready.outcome == WaitOutcome::Ready && !ready.first)
        return WaitOutcome::Interrupted;
    return ready.outcome;
}
