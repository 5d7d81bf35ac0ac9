/*
 * Reads the process's own figures from Linux's /proc: threads as the entries of /proc/self/task,
 * memory from two lines of /proc/self/status. A source that cannot be opened leaves its fields at
 * their defaults.
 */
#include "bench/fleet/process_stats.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

namespace fleet {

namespace {

int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

}  // namespace

ProcessStats CurrentProcessStats() {
    ProcessStats stats;
    stats.threads = ThreadCount();
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) return stats;
    char line[256];
    while (fgets(line, sizeof(line), status) != nullptr) {
        unsigned long long kib = 0;
        // The kernel counts in units of 1024 bytes; lines that match neither pattern change
        // nothing.
        if (sscanf(line, "VmSize: %llu kB", &kib) == 1) stats.virtualBytes = kib * 1024;
        if (sscanf(line, "VmRSS: %llu kB", &kib) == 1) stats.residentBytes = kib * 1024;
    }
    fclose(status);
    return stats;
}

}  // namespace fleet
