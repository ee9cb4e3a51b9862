#pragma once

#include "tests/support/LoopbackSocket.h"

// A port on 127.0.0.1 that nothing listens on, so a connection to it is refused.
inline quint16 ClosedLoopbackPort()
{
    return loopback::ClosedPort();
}
