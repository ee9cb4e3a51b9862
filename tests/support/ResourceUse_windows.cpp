/*
 * Measures memory and threads through the Windows process, heap and snapshot calls.
 * WaitWatchingPeak records the peak of each child it can open in largestChild, which
 * PeakChildResidentBytes then reads.
 */
#include "tests/support/ResourceUse.h"

#include <QProcess>

#include <atomic>

#include <malloc.h>

#include <windows.h>
// After windows.h.
#include <psapi.h>
#include <tlhelp32.h>

namespace {

std::atomic<qint64> largestChild{0};

// Returns 0 when the figures cannot be read, which leaves largestChild as it was.
qint64 PeakOf(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
        return 0;
    return qint64(counters.PeakWorkingSetSize);
}

} // namespace

qint64 PeakResidentBytes()
{
    return PeakOf(GetCurrentProcess());
}

bool WaitWatchingPeak(QProcess& child, int timeoutMs)
{
    // Held across the wait, the handle keeps the ended process's accounts readable.
    const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(child.processId()));
    const bool ended = child.waitForFinished(timeoutMs);
    if (handle != nullptr) {
        const qint64 peak = PeakOf(handle);
        // Raises the maximum without a lock. With 50 stored and a peak of 80 it stores 80; if
        // another thread stored 90 meanwhile, the exchange fails, known becomes 90 and the loop
        // ends.
        for (qint64 known = largestChild; known < peak && !largestChild.compare_exchange_weak(known, peak);) {
        }
        CloseHandle(handle);
    }
    return ended;
}

qint64 PeakChildResidentBytes()
{
    return largestChild;
}

qint64 HeapBytesInUse()
{
    // The C run-time's heap, block by block: the blocks in use.
    qint64 used = 0;
    // A zeroed entry makes _heapwalk begin at the first block.
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            used += qint64(entry._size);
    }
    return used;
}

int ThreadsOfThisProcess()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int threads = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot lists the threads of the whole system, so those of other processes are
        // passed over.
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++threads;
    }
    CloseHandle(snapshot);
    return threads;
}
