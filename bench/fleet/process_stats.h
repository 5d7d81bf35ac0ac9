// What the current process holds: its threads, its address space in use and its resident
// memory. One implementation per platform (process_stats_posix.cpp, process_stats_windows.cpp).
#ifndef VELTO_BENCH_FLEET_PROCESS_STATS_H
#define VELTO_BENCH_FLEET_PROCESS_STATS_H

#include <stdint.h>

namespace fleet {

struct ProcessStats {
    int threads = -1;            // -1 where the platform cannot tell
    uint64_t virtualBytes = 0;   // address space reserved or committed
    uint64_t residentBytes = 0;  // in memory now (the working set on Windows)
};

ProcessStats CurrentProcessStats();

}  // namespace fleet

#endif  // VELTO_BENCH_FLEET_PROCESS_STATS_H
