#pragma once

#include <QtGlobal>

#include <sys/resource.h>

// The most memory this process has held at once so far, in bytes (the peak resident set, which
// only grows). A test that bounds what a fault may cost compares it before and after.
inline qint64 PeakResidentBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// The same for the largest child process that has ended and been waited for.
inline qint64 PeakChildResidentBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}
