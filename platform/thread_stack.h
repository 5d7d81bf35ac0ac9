// The stack of the library's own threads.
//
// A 32-bit host with hundreds of device databases runs hundreds of library threads. With the
// executable's default stack (2 MB reserved for a host built with mingw) they would take most of
// its address space, so every thread the library starts reserves kThreadStackSize instead: what
// a device worker's deepest path needs (a recorder's XML replies decoded, a log line formatted,
// a large merge into the caches) with a wide margin. The size is a build setting
// (VELTO_THREAD_STACK_SIZE, in bytes).
//
// Threading: any thread.
#ifndef VELTO_PLATFORM_THREAD_STACK_H
#define VELTO_PLATFORM_THREAD_STACK_H

#include <stddef.h>

#include "platform/platform.h"

#ifndef VELTO_THREAD_STACK_SIZE
#define VELTO_THREAD_STACK_SIZE (256 * 1024)
#endif

namespace velto {
namespace platform {

constexpr size_t kThreadStackSize = VELTO_THREAD_STACK_SIZE;

// Starts a thread running `routine(parameter)` at once, its stack kThreadStackSize: on Windows
// that much address space is reserved (not the executable's default), on Linux that is the
// whole stack. Gives its handle, or null when it could not be started.
inline HANDLE CreateSmallStackThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                                     DWORD* threadId = NULL) {
    return CreateThread(NULL, kThreadStackSize, routine, parameter,
                        STACK_SIZE_PARAM_IS_A_RESERVATION, threadId);
}

// The address space the calling thread's stack holds: the whole region its stack was reserved
// as (on Windows its guard pages included), measured for tests and diagnostics. 0 when it
// cannot be read.
inline size_t CurrentThreadStackReservation() {
    MEMORY_BASIC_INFORMATION region;
    // The frame, not a local: with AddressSanitizer a local may live on a heap-held fake stack.
    if (VirtualQuery(__builtin_frame_address(0), &region, sizeof region) == 0) return 0;
    const char* const base = static_cast<const char*>(region.AllocationBase);
    size_t size = 0;
    for (const char* at = base; VirtualQuery(at, &region, sizeof region) != 0;
         at += region.RegionSize) {
        if (region.AllocationBase != base || region.RegionSize == 0) break;
        size += region.RegionSize;
    }
    return size;
}

}  // namespace platform
}  // namespace velto

#endif  // VELTO_PLATFORM_THREAD_STACK_H
