#pragma once

#include <QtGlobal>

// The most memory this process has held at once so far, in bytes (the peak resident set, or on
// Windows the peak working set, which only grows). A test that bounds what a fault may cost
// compares it before and after.
qint64 PeakResidentBytes();

class QProcess;

// Waits for a started child to end, as QProcess::waitForFinished, so that PeakChildResidentBytes
// counts it: Windows keeps no account of ended children, so there the child's own peak is read
// from a handle held for the wait.
bool WaitWatchingPeak(QProcess& child, int timeoutMs);
// The same as PeakResidentBytes for the largest child process that has ended and been waited for
// (on Windows: waited for through WaitWatchingPeak).
qint64 PeakChildResidentBytes();

// The bytes that the heap holds for this process now: what malloc has handed out and not had back.
// Unlike the resident set, it is exact, whatever the allocator keeps of freed memory (under
// AddressSanitizer, a quarantine of 256 MB and its shadow), and whatever an earlier test held.
qint64 HeapBytesInUse();

// The threads that the system still lists for this process. QThread::wait returns once the thread
// has done its work, a moment before the system has removed it, so compare with QTRY_COMPARE.
int ThreadsOfThisProcess();
