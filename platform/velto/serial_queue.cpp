// A serial task queue on the shared threads.
#include "platform/velto/serial_queue.h"

#include <stddef.h>

#include <utility>

namespace velto {
namespace client {

namespace {

// How many tasks one turn on a shared thread runs before the queue goes to the back.
constexpr size_t kTasksPerTurn = 32;

// The queues whose tasks run on this thread, innermost last.
thread_local const SerialQueue* t_running = nullptr;

class RunningMark {
public:
    explicit RunningMark(const SerialQueue* queue) : previous_(t_running) { t_running = queue; }
    ~RunningMark() { t_running = previous_; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    const SerialQueue* const previous_;
};

}  // namespace

SerialQueue::SerialQueue(std::shared_ptr<IoService> service) : service_(std::move(service)) {}

void SerialQueue::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
    if (!running_) schedule();
}

void SerialQueue::schedule() {
    if (scheduled_) return;
    std::shared_ptr<SerialQueue> self = shared_from_this();
    try {
        PostToIo(service_, [self] { self->runSome(); });
        scheduled_ = true;
    } catch (...) {
        // The tasks stay queued for the next post or for stop().
    }
}

void SerialQueue::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    if (t_running == this) return;
    idle_.wait(lock, [this] { return !running_; });
    running_ = true;
    runTasks(lock, static_cast<size_t>(-1));
    running_ = false;
    idle_.notify_all();
}

bool SerialQueue::runningHere() const { return t_running == this; }

void SerialQueue::runSome() {
    std::unique_lock<std::mutex> lock(mutex_);
    scheduled_ = false;
    if (running_) return;  // stop() is running them
    running_ = true;
    runTasks(lock, kTasksPerTurn);
    running_ = false;
    idle_.notify_all();
    if (!tasks_.empty()) schedule();
}

void SerialQueue::runTasks(std::unique_lock<std::mutex>& lock, size_t most) {
    RunningMark mark(this);
    for (size_t done = 0; done < most && !tasks_.empty(); ++done) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
        }
        task = nullptr;
        lock.lock();
    }
}

}  // namespace client
}  // namespace velto
