#pragma once

#include "platform/core/ScopedReplacement.h"

#include <QDateTime>

#include <functional>

// The current local time, replaceable so that a test can be in January without waiting for it.
using ClockSource = std::function<QDateTime()>;

// The current clock's time (the system's, QDateTime::currentDateTime, unless replaced).
QDateTime CurrentDateTime();

// Puts another clock in place for its lifetime.
class ScopedClock : ScopedReplacement<ClockSource> {
public:
    explicit ScopedClock(ClockSource clock);
};
