#pragma once

#include "tests/support/LoopbackSocket.h"

#include <chrono>
#include <thread>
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
        m_listener = loopback::Listen(m_port, kind == Accepting ? 64 : 0, "silent listener");
        if (kind == DroppingConnects) {
            // A queue of length 0 holds one connection; a few more make sure it is full.
            for (int i = 0; i < 3; ++i)
                m_fillers.push_back(loopback::StartConnect(m_port));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~SilentListener()
    {
        for (loopback::Socket filler : m_fillers)
            loopback::Close(filler);
        loopback::Close(m_listener);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    quint16 Port() const { return m_port; }

private:
    loopback::Socket m_listener = loopback::NoSocket;
    quint16 m_port = 0;
    std::vector<loopback::Socket> m_fillers;
};
