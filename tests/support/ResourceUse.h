#pragma once

#include <QtGlobal>

#include <malloc.h>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC's libasan has it, without the header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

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

// The bytes that the heap holds for this process now: what malloc has handed out and not had back.
// Unlike the resident set, it is exact, whatever the allocator keeps of freed memory (under
// AddressSanitizer, a quarantine of 256 MB and its shadow), and whatever an earlier test held.
inline qint64 HeapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}
