// Runs tasks at a later time on a thread of its own: delayed replies and scripted changes.
// Thread-safe. The thread starts with the first task; Stop (and the destructor) drops the tasks
// still waiting and waits for a running one to end.
#ifndef VELTO_SIM_TASK_SCHEDULER_H
#define VELTO_SIM_TASK_SCHEDULER_H

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace velto {
namespace sim {

class TaskScheduler {
public:
    TaskScheduler();
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Tasks due at the same time run in the order they were given. A task runs without any
    // lock of the scheduler held, so it may schedule further tasks. Ignored after Stop.
    void RunAfter(std::chrono::milliseconds delay, std::function<void()> task);
    // Drops every task not yet started.
    void CancelAll();
    size_t Pending() const;
    // Drops the waiting tasks and ends the thread, after a running task has returned (unless
    // called from that task, which then ends the thread once it returns).
    void Stop();

private:
    struct State;
    static void Run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;  // started under the state's mutex
};

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_TASK_SCHEDULER_H
