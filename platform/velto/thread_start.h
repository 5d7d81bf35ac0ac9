// Starting the protocol client's threads, with a switch for tests that makes starts fail.
#ifndef VELTO_PLATFORM_VELTO_THREAD_START_H
#define VELTO_PLATFORM_VELTO_THREAD_START_H

#include <functional>
#include <thread>

namespace velto {
namespace client {

// A new thread running `body`. Throws std::system_error when the thread cannot be started
// (also when the switch below says so) and std::bad_alloc.
std::thread StartThread(std::function<void()> body);

// Tests only: after the next `after` calls of StartThread in this process succeed, `count`
// calls fail as if the system had no thread left to give; FailNextThreadStarts(0) makes them
// succeed again. Any thread may call it.
void FailNextThreadStarts(int count, int after = 0);

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_THREAD_START_H
