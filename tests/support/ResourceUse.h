#pragma once

#include <QtGlobal>

// The most memory this process has held at once so far, in bytes (the peak resident set, or on
// Windows the peak working set, which only grows). A test that bounds what a fault may cost
// compares it before and after.
qint64 PeakResidentBytes();

#ifndef Q_OS_WIN
// The same for the largest child process that has ended and been waited for.
qint64 PeakChildResidentBytes();
#endif

// The bytes that the heap holds for this process now: what malloc has handed out and not had back.
// Unlike the resident set, it is exact, whatever the allocator keeps of freed memory (under
// AddressSanitizer, a quarantine of 256 MB and its shadow), and whatever an earlier test held.
qint64 HeapBytesInUse();
