/*
 * Collects the figures from three Win32 sources: a toolhelp snapshot for the threads, a
 * VirtualQuery walk for the address space and the memory counters for the working set. If the
 * snapshot or the counters fail, that field keeps its -1 or 0.
 */
#include "bench/fleet/process_stats.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

namespace fleet {

namespace {

int ThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    // The snapshot lists the threads of every process, so only those owned by this one are
    // counted.
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == self;
    }
    CloseHandle(snapshot);
    return count;
}

// The address space in use: every region that is not free, reserved or committed.
uint64_t AddressSpaceInUse() {
    uint64_t used = 0;
    const char* at = nullptr;
    MEMORY_BASIC_INFORMATION region;
    // VirtualQuery returns 0 above the highest address the process can use, which ends the walk.
    while (VirtualQuery(at, &region, sizeof(region)) == sizeof(region)) {
        if (region.State != MEM_FREE) used += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return used;
}

}  // namespace

ProcessStats CurrentProcessStats() {
    ProcessStats stats;
    stats.threads = ThreadCount();
    stats.virtualBytes = AddressSpaceInUse();
    PROCESS_MEMORY_COUNTERS counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        stats.residentBytes = counters.WorkingSetSize;
    }
    return stats;
}

}  // namespace fleet
