// A host's ClientCallback for the reliability tests: it records every state it is told and the
// thread of every call, checks each track copy it is handed, can read its own database back
// from inside the callbacks, and reports what it found wrong instead of failing on the worker
// thread.
//
// Threading: the callbacks run on the device's worker thread; everything else on any thread.
// The host's own lock is never held while the database is called, so a test thread waiting
// here never holds a lock the worker needs.
#ifndef VELTO_TESTS_RELIABILITY_WATCHING_HOST_H
#define VELTO_TESTS_RELIABILITY_WATCHING_HOST_H

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

namespace velto {
namespace reliability {

class WatchingHost : public mdb::ClientCallback {
public:
    explicit WatchingHost(ULONG hwVersion) : hwVersion_(hwVersion) {}

    ULONG GetHwVersion() override { return hwVersion_; }
    void StatusUpdate(mdb::Status status) override;
    bool ContentModified(mdb::Track& track) override;

    // The database the callbacks read back from (when `readBack`); set before Attach.
    void Bind(mdb::MediaDatabase* database, bool readBack);
    // Whether recordings must arrive in begin order (the device's data is ordered).
    void ExpectOrdered(bool ordered) { ordered_ = ordered; }
    // A callback on this thread is a fault (the host threads).
    void ForbidThread(std::thread::id thread);
    // From now on any callback is a fault: call once Detach has returned. Rearm() before the
    // next Attach.
    void MarkDetached();
    void Rearm();

    // Waits until `done` holds, evaluating it after each callback (and once at first), at
    // most `bound`. `done` may call the database: no lock of the host is held then.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

    mdb::Status LastStatus() const;
    std::vector<mdb::Status> Statuses() const;
    size_t StatusCount(mdb::Status status) const;
    size_t ContentCalls() const;
    size_t Callbacks() const;
    std::set<std::thread::id> CallbackThreads() const;
    // What the callbacks found wrong; empty when nothing.
    std::vector<std::string> Faults() const;

private:
    void Called();
    void Fault(const std::string& what);
    void ReadBack();

    const ULONG hwVersion_;
    std::atomic<mdb::MediaDatabase*> database_{nullptr};
    std::atomic<bool> readBack_{false};
    std::atomic<bool> ordered_{true};
    std::atomic<bool> detached_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<mdb::Status> statuses_;    // guarded by mutex_
    size_t contentCalls_ = 0;              // guarded by mutex_
    size_t callbacks_ = 0;                 // guarded by mutex_
    std::set<std::thread::id> threads_;    // guarded by mutex_
    std::set<std::thread::id> forbidden_;  // guarded by mutex_
    std::vector<std::string> faults_;      // guarded by mutex_
};

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_WATCHING_HOST_H
