// A serial task runner on its own thread.
#include "platform/velto/task_thread.h"

namespace velto {
namespace client {

// The thread starts here; thread_ is declared last so that the mutex, queue and flag run() uses
// already exist.
TaskThread::TaskThread() : thread_([this] { run(); }) {}

TaskThread::~TaskThread() { stop(); }

void TaskThread::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    wake_.notify_one();
}

void TaskThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    // No longer joinable after a first stop(), so the destructor may follow an explicit stop().
    if (thread_.joinable()) thread_.join();
}

void TaskThread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // Woken with nothing queued means stopping_ is set; queued tasks therefore run before the
        // thread ends.
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        // Destroys the task's captures while unlocked, as their destructors may call post().
        task = nullptr;
        lock.lock();
    }
}

}  // namespace client
}  // namespace velto
