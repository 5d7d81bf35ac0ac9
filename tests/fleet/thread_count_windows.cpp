/*
 * Counts the threads of the calling process by walking a snapshot of the whole system's threads.
 */
#include "fleet/thread_count.h"

#include <windows.h>

#include <tlhelp32.h>

namespace fleettest {

int ProcessThreadCount() {
    // A thread snapshot ignores the process id argument, hence the owner comparison in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == self;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace fleettest
