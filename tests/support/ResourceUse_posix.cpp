/*
 * Measures this process's memory and threads from what the kernel and the allocator report.
 */
#include "tests/support/ResourceUse.h"

#include <QDir>
#include <QProcess>

#include <malloc.h>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC's libasan has it, without the header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

qint64 PeakResidentBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in units of 1024 bytes.
    return qint64(usage.ru_maxrss) * 1024;
}

bool WaitWatchingPeak(QProcess& child, int timeoutMs)
{
    // Nothing more to do here: the kernel adds a child to RUSAGE_CHILDREN once it has been waited
    // for.
    return child.waitForFinished(timeoutMs);
}

qint64 PeakChildResidentBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

qint64 HeapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    // Large blocks that malloc maps on their own are counted apart, in hblkhd.
    return qint64(info.uordblks + info.hblkhd);
#endif
}

int ThreadsOfThisProcess()
{
    // The kernel keeps one directory here for each thread.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
