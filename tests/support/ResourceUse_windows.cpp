#include "tests/support/ResourceUse.h"

#include <malloc.h>

#include <windows.h>
// After windows.h.
#include <psapi.h>

qint64 PeakResidentBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return qint64(counters.PeakWorkingSetSize);
}

qint64 HeapBytesInUse()
{
    // The C run-time's heap, block by block: the blocks in use.
    qint64 used = 0;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            used += qint64(entry._size);
    }
    return used;
}
