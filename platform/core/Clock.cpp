/*
 * Keeps the current clock in one static, made on first use, which CurrentDateTime calls and
 * ScopedClock replaces.
 */
#include "platform/core/Clock.h"

namespace {

ClockSource& CurrentClock()
{
    static ClockSource clock = [] { return QDateTime::currentDateTime(); };
    return clock;
}

} // namespace

QDateTime CurrentDateTime()
{
    return CurrentClock()();
}

ScopedClock::ScopedClock(ClockSource clock) : ScopedReplacement(CurrentClock(), std::move(clock)) {}
