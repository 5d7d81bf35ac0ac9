// A thread that runs posted tasks one at a time, in the order they were posted.
//
// Thread-safe: post() from any thread, also from a task. stop() runs what is queued, ends the
// thread and waits for it; tasks posted after stop() began are dropped. stop() must not be
// called from a task.
#ifndef VELTO_PLATFORM_VELTO_TASK_THREAD_H
#define VELTO_PLATFORM_VELTO_TASK_THREAD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velto {
namespace client {

class TaskThread {
public:
    TaskThread();
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    void post(std::function<void()> task);
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_
    bool stopping_ = false;                    // guarded by mutex_
    std::thread thread_;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_TASK_THREAD_H
