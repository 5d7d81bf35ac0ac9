/*
 * Holds the captured output and exit state behind one mutex, and the waits on them. The platform's
 * threads feed it through Append, ReaderDone and Exited, which change the state under mutex_ and
 * wake all waiters to test their conditions again. The child counts as finished only when it has
 * exited and both readers are done, since these can happen in either order.
 */
#include "watch/child_process.h"

namespace watchtest {

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& condition,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Ends early when no more output can come. The condition is then asked again, under the same
    // lock, to tell success from that end or a timeout. It runs with mutex_ held, so it must not
    // call Output or Errors.
    return changed_.wait_for(lock, timeout, [&] {
        return condition(output_) || (openReaders_ == 0 && exited_);
    }) && condition(output_);
}

bool ChildProcess::WaitForErrors(const std::function<bool(const std::string&)>& condition,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return condition(errors_) || (openReaders_ == 0 && exited_);
    }) && condition(errors_);
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout, int* exitCode) {
    std::unique_lock<std::mutex> lock(mutex_);
    // On a timeout exitCode is left untouched. After success, Output and Errors are complete.
    if (!changed_.wait_for(lock, timeout, [&] { return exited_ && openReaders_ == 0; })) {
        return false;
    }
    *exitCode = exitCode_;
    return true;
}

std::string ChildProcess::Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

std::string ChildProcess::Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void ChildProcess::Append(bool error, const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    (error ? errors_ : output_).append(data, size);
    changed_.notify_all();
}

void ChildProcess::ReaderDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    --openReaders_;
    changed_.notify_all();
}

void ChildProcess::Exited(int exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
    exitCode_ = exitCode;
    changed_.notify_all();
}

}  // namespace watchtest
