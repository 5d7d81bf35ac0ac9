/*
 * Derives a wrapping millisecond tick count from a kernel clock, and a sleep that yields, blocks
 * for good or waits out a time.
 */
#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <velto/win32/win32.h>

// Win32's tick count goes on while the machine sleeps; so does CLOCK_BOOTTIME.
extern "C" DWORD GetTickCount(void) {
    timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(milliseconds);
}

extern "C" void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) pause();
    }
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // A handled signal cuts nanosleep short and leaves the unslept time in `remaining`, so the
    // retry sleeps only the rest.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
