#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

// A peer on 127.0.0.1 that never answers, in the two ways a dead server shows itself:
// - Accepting: the system completes every connection and nothing is ever sent on it, as a
//   server that accepts and hangs;
// - DroppingConnects: the listen queue is full, so further connection attempts get no answer at
//   all, as a host that drops them (they last until the caller's own time-out).
class SilentListener {
public:
    enum Kind {
        Accepting,
        DroppingConnects,
    };

    explicit SilentListener(Kind kind)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, kind == Accepting ? 64 : 0);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (kind == DroppingConnects) {
            // A queue of length 0 holds one connection; a few more make sure it is full.
            for (int i = 0; i < 3; ++i) {
                const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
                m_fillers.push_back(filler);
            }
            ::usleep(100'000);
        }
    }
    ~SilentListener()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    quint16 Port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};
