// The threads that serve every connection of the process.
//
// All connections of the protocol client, their transports and their time-outs share one I/O
// context run by kIoThreads threads. The threads start with the first lease and end when the
// last lease goes: no thread of the client outlives its last connection. Everything that works
// on the shared threads (a connection's queue, a link's sockets and timers) holds the
// IoService, which keeps the I/O context itself alive until the last of its objects is gone.
#ifndef VELTO_PLATFORM_VELTO_IO_POOL_H
#define VELTO_PLATFORM_VELTO_IO_POOL_H

#include <chrono>
#include <functional>
#include <memory>

namespace velto {
namespace client {

constexpr int kIoThreads = 2;

// The shared I/O context (defined in io_service.h for the files that use Asio).
struct IoService;

// A hold on the shared threads; while any lease exists they run.
class IoLease {
public:
    // Starts the threads if no lease exists. Throws std::system_error when a thread cannot be
    // started and std::bad_alloc; nothing is left running then.
    IoLease();
    // The last lease lets the threads finish the handlers still queued and waits for them; on
    // one of the shared threads it lets them end on their own instead.
    ~IoLease();
    IoLease(const IoLease&) = delete;
    IoLease& operator=(const IoLease&) = delete;

    const std::shared_ptr<IoService>& service() const { return service_; }

private:
    std::shared_ptr<IoService> service_;
};

// Whether the calling thread is one of the shared threads.
bool OnIoThread();

// Whether the shared threads run (some lease exists); for tests.
bool IoThreadsRunning();

// Runs `task` on the shared threads. A task that throws loses the exception.
void PostToIo(const std::shared_ptr<IoService>& service, std::function<void()> task);

// A one-shot wake-up on the shared threads. Not thread-safe: its owner serialises the calls.
class IoTimer {
public:
    explicit IoTimer(std::shared_ptr<IoService> service);
    ~IoTimer();
    IoTimer(const IoTimer&) = delete;
    IoTimer& operator=(const IoTimer&) = delete;

    // Calls `wake` on a shared thread at `when`, unless cancelled or set again before.
    void wakeAt(std::chrono::steady_clock::time_point when, std::function<void()> wake);
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_IO_POOL_H
