// Tasks that run one at a time, in the order they were posted, on the shared threads. A turn on
// a shared thread runs a bounded number of tasks, then the queue goes to the back of the shared
// threads' work, so that other queues have their turn.
//
// Thread-safe: post() from any thread, also from a task. stop() returns when no task runs and
// none will: the tasks still queued run first, on the calling thread if need be, so that it
// never waits for a shared thread to come free. From inside one of the queue's own tasks stop()
// does not wait; the queued tasks run after that task. Tasks posted after stop() began are
// dropped. A task that throws loses the exception.
#ifndef VELTO_PLATFORM_VELTO_SERIAL_QUEUE_H
#define VELTO_PLATFORM_VELTO_SERIAL_QUEUE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/velto/io_pool.h"

namespace velto {
namespace client {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(std::shared_ptr<IoService> service);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);
    void stop();
    // Whether the calling thread is running one of this queue's tasks.
    bool runningHere() const;

private:
    // Runs a few tasks on a shared thread, then lets other queues have the thread.
    void runSome();
    // Called with `lock` holding mutex_ and running_ set; releases it around each task.
    void runTasks(std::unique_lock<std::mutex>& lock, size_t most);
    void schedule();  // Called with mutex_ held.

    const std::shared_ptr<IoService> service_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_
    bool scheduled_ = false;                   // guarded by mutex_: a runSome is posted
    bool running_ = false;                     // guarded by mutex_: a task runs
    bool stopped_ = false;                     // guarded by mutex_
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_SERIAL_QUEUE_H
