#include "sim/task_scheduler.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace velto {
namespace sim {

namespace {

typedef std::chrono::steady_clock Clock;
typedef std::pair<Clock::time_point, uint64_t> TaskKey;

}  // namespace

// Shared with the thread, so that a thread left to finish on its own still has it.
struct TaskScheduler::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<TaskKey, std::function<void()>> tasks;  // guarded by mutex
    uint64_t sequence = 0;                           // guarded by mutex
    bool stopping = false;                           // guarded by mutex
};

TaskScheduler::TaskScheduler() : state_(std::make_shared<State>()) {}

TaskScheduler::~TaskScheduler() { Stop(); }

void TaskScheduler::RunAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    // Once the lock is released the task may run and even destroy this scheduler, so what
    // follows uses a reference of its own to the state.
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopping) return;
        state->tasks.emplace(TaskKey(Clock::now() + delay, state->sequence++), std::move(task));
        if (!thread_.joinable()) thread_ = std::thread(&TaskScheduler::Run, state);
    }
    state->wake.notify_all();
}

void TaskScheduler::CancelAll() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->tasks.clear();
}

size_t TaskScheduler::Pending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->tasks.size();
}

void TaskScheduler::Stop() {
    std::thread thread;
    std::map<TaskKey, std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->tasks);
        thread = std::move(thread_);
    }
    state_->wake.notify_all();
    dropped.clear();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

void TaskScheduler::Run(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->stopping) {
        if (state->tasks.empty()) {
            state->wake.wait(lock);
            continue;
        }
        auto next = state->tasks.begin();
        // A copy: the task, and its key, may be dropped while this thread waits.
        const Clock::time_point due = next->first.first;
        if (due > Clock::now()) {
            state->wake.wait_until(lock, due);
            continue;
        }
        std::function<void()> task = std::move(next->second);
        state->tasks.erase(next);
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

}  // namespace sim
}  // namespace velto
