#include "platform/core/WaitInterrupt.h"

#include "platform/core/Exception.h"

#include <QString>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// An eventfd: one descriptor that any thread can make readable, and that poll() watches beside
// the peer's socket.
WaitInterrupt::WaitInterrupt() : m_descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_descriptor < 0)
        throw Exception(QStringLiteral("Cannot make the interrupt of a wait: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

WaitInterrupt::~WaitInterrupt()
{
    ::close(m_descriptor);
}

void WaitInterrupt::Raise() noexcept
{
    const quint64 one = 1;
    // A full counter (never reached) is still readable, which is all a wait looks at.
    [[maybe_unused]] const ssize_t written = ::write(m_descriptor, &one, sizeof one);
}

void WaitInterrupt::Clear() noexcept
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_descriptor, &count, sizeof count);
}

bool WaitInterrupt::IsRaised() const noexcept
{
    pollfd entry{m_descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}
