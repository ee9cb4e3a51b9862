#pragma once

#include <QtGlobal>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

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

// The memory this process holds now, in bytes (its resident set), or -1 when it cannot be read.
// Unlike the peak, it shows what a fault costs after an earlier test has already held more.
inline qint64 ResidentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    long long size = 0;
    long long resident = -1;
    const int read = std::fscanf(statm, "%lld %lld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}
