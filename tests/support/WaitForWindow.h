#pragma once

#include "app/Unit1.h"

#include <QTest>

// Runs the event loop until the window's worker has nothing left to do, as a user would wait for
// the busy cursor to go; false when that takes longer than timeoutMs.
inline bool WaitForWindow(const TForm1& window, int timeoutMs = 60'000)
{
    return QTest::qWaitFor([&window] { return !window.Busy(); }, timeoutMs);
}
