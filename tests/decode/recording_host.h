// A host's ClientCallback that records every call the worker makes, for tests to wait on and
// inspect: the states, copies of the tracks handed to ContentModified, the cache's counts and
// the calling thread at each call. It can also hold the worker inside one ContentModified call,
// so that a test acts while the worker is known to be busy.
//
// Thread-safe: the worker calls in, the test thread waits and reads.
#ifndef VELTO_TESTS_DECODE_RECORDING_HOST_H
#define VELTO_TESTS_DECODE_RECORDING_HOST_H

#include <stddef.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/track.h>

namespace velto {
namespace test {

// Waits are bounded so that a missing call fails the test rather than hanging it.
constexpr std::chrono::milliseconds kHostWait{20000};

// The calls of several hosts in the order the worker made them.
class CallJournal {
public:
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return entries_;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// What one ContentModified call received.
struct ContentCall {
    std::shared_ptr<mdb::Track> copy;
    unsigned int trackCount = 0;
    unsigned int readyCount = 0;
};

class RecordingHost : public mdb::ClientCallback {
public:
    explicit RecordingHost(ULONG hardwareVersion = 0, std::string name = "host",
                           CallJournal* journal = nullptr)
        : hardwareVersion_(hardwareVersion), name_(std::move(name)), journal_(journal) {}

    // The database whose counts are recorded with each call; set before Attach.
    void Bind(mdb::MediaDatabase* database) {
        std::lock_guard<std::mutex> hold(mutex_);
        database_ = database;
    }
    // What ContentModified answers (true unless set).
    void SetAcknowledge(bool acknowledge) {
        std::lock_guard<std::mutex> hold(mutex_);
        acknowledge_ = acknowledge;
    }

    ULONG GetHwVersion() override { return hardwareVersion_; }

    void StatusUpdate(mdb::Status status) override {
        std::lock_guard<std::mutex> hold(mutex_);
        statuses_.push_back(status);
        threads_.push_back(std::this_thread::get_id());
        if (database_ != nullptr) {
            statusCounts_.push_back({database_->GetTrackCount(), database_->GetTrackReadyCount()});
        }
        if (journal_ != nullptr) journal_->Add(name_ + ":status:" + std::to_string(status));
        changed_.notify_all();
    }

    bool ContentModified(mdb::Track& track) override {
        std::unique_lock<std::mutex> hold(mutex_);
        ContentCall call;
        call.copy = std::make_shared<mdb::Track>(track);
        if (database_ != nullptr) {
            call.trackCount = database_->GetTrackCount();
            call.readyCount = database_->GetTrackReadyCount();
        }
        content_.push_back(call);
        threads_.push_back(std::this_thread::get_id());
        if (journal_ != nullptr) {
            journal_->Add(name_ + ":content:" + std::to_string(track.GetId()));
        }
        changed_.notify_all();
        if (blockNext_) {
            blockNext_ = false;
            blocked_ = true;
            changed_.notify_all();
            changed_.wait_for(hold, kHostWait, [this] { return !blocked_; });
            blocked_ = false;
        }
        return acknowledge_;
    }

    // Holds the worker inside the next ContentModified call until Unblock.
    void BlockNextContentModified() {
        std::lock_guard<std::mutex> hold(mutex_);
        blockNext_ = true;
    }
    bool WaitUntilBlocked() {
        return Wait([this] { return blocked_; });
    }
    void Unblock() {
        std::lock_guard<std::mutex> hold(mutex_);
        blocked_ = false;
        changed_.notify_all();
    }

    // Waits until `status` has been reported `count` times in all.
    bool WaitForStatus(mdb::Status status, size_t count = 1) {
        return Wait([&] {
            size_t seen = 0;
            for (mdb::Status reported : statuses_) seen += reported == status ? 1 : 0;
            return seen >= count;
        });
    }
    // Waits until `status` is reported by a StatusUpdate call after the first `calls` calls.
    bool WaitForStatusAfter(size_t calls, mdb::Status status) {
        return Wait([&] {
            for (size_t i = calls; i < statuses_.size(); ++i) {
                if (statuses_[i] == status) return true;
            }
            return false;
        });
    }
    // Waits until `count` ContentModified calls have been made in all.
    bool WaitForContentCalls(size_t count) {
        return Wait([&] { return content_.size() >= count; });
    }

    std::vector<mdb::Status> Statuses() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return statuses_;
    }
    size_t StatusCallCount() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return statuses_.size();
    }
    // The counts of the bound database at the last StatusUpdate.
    std::pair<unsigned int, unsigned int> LastStatusCounts() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return statusCounts_.empty() ? std::make_pair(0u, 0u) : statusCounts_.back();
    }
    size_t ContentCallCount() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return content_.size();
    }
    ContentCall Content(size_t index) const {
        std::lock_guard<std::mutex> hold(mutex_);
        return index < content_.size() ? content_[index] : ContentCall();
    }
    ContentCall LastContent() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return content_.empty() ? ContentCall() : content_.back();
    }
    size_t CallCount() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return threads_.size();
    }
    // Whether every call so far came from a thread other than `thread`.
    bool NoCallFrom(std::thread::id thread) const {
        std::lock_guard<std::mutex> hold(mutex_);
        for (std::thread::id caller : threads_) {
            if (caller == thread) return false;
        }
        return true;
    }

private:
    bool Wait(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kHostWait, done);
    }

    const ULONG hardwareVersion_;
    const std::string name_;
    CallJournal* const journal_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    mdb::MediaDatabase* database_ = nullptr;
    bool acknowledge_ = true;
    bool blockNext_ = false;
    bool blocked_ = false;
    std::vector<mdb::Status> statuses_;
    std::vector<std::pair<unsigned int, unsigned int>> statusCounts_;
    std::vector<ContentCall> content_;
    std::vector<std::thread::id> threads_;
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_DECODE_RECORDING_HOST_H
