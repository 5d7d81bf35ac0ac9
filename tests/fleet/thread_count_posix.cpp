/*
 * Counts the threads of the calling process by listing its procfs task directory, which has one
 * numeric entry per thread.
 */
#include "fleet/thread_count.h"

#include <dirent.h>

namespace fleettest {

int ProcessThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

}  // namespace fleettest
