// The number of threads the test process has now. One implementation per platform
// (thread_count_posix.cpp, thread_count_windows.cpp).
#ifndef VELTO_TESTS_FLEET_THREAD_COUNT_H
#define VELTO_TESTS_FLEET_THREAD_COUNT_H

namespace fleettest {

// -1 when the platform cannot tell.
int ProcessThreadCount();

}  // namespace fleettest

#endif  // VELTO_TESTS_FLEET_THREAD_COUNT_H
