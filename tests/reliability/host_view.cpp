#include "reliability/host_view.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/object_table.h"

namespace velto {
namespace reliability {

void FinishWithin(const std::string& what, std::chrono::milliseconds bound,
                  const std::function<void()>& work) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread runner([shared, &work] {
        work();
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock<std::mutex> hold(shared->mutex);
    if (!shared->done.wait_for(hold, bound, [&] { return shared->finished; })) {
        fprintf(stderr, "reliability: %s did not finish within %ld ms: a thread is blocked\n",
                what.c_str(), static_cast<long>(bound.count()));
        fflush(stderr);
        abort();
    }
    hold.unlock();
    runner.join();
}

long LiveRequests() {
    tagOBJECT_INFO info;
    if (!CObjectTable::GetInstance().Lookup("RequestResponse", &info)) return 0;
    return info.current;
}

bool WorkerBarrier(const std::string& address, unsigned long hwVersion) {
    HostView probe(address, hwVersion, false);
    probe.Attach({});
    return probe.host().WaitUntil([&] { return probe.host().Callbacks() > 0; }, kBound);
}

HostView::HostView(const std::string& address, unsigned long hwVersion, bool readBack)
    : host_(hwVersion) {
    host_.ForbidThread(std::this_thread::get_id());
    database_.reset(new mdb::MediaDatabase(&host_, address.c_str()));
    host_.Bind(database_.get(), readBack);
}

HostView::~HostView() { Close(); }

void HostView::Attach(const std::vector<LONG>& filter, bool updates) {
    filter_ = filter;
    host_.Rearm();
    std::vector<LONG> numbers = filter;
    database_->Attach(updates, numbers.empty() ? nullptr : numbers.data(),
                      static_cast<ULONG>(numbers.size()));
}

void HostView::Detach() {
    mdb::MediaDatabase* database = database_.get();
    FinishWithin("Detach", kTeardownBound, [database] { database->Detach(); });
    host_.MarkDetached();
}

void HostView::Close() {
    if (closed_) return;
    closed_ = true;
    mdb::MediaDatabase* database = database_.release();
    FinishWithin("destroying a MediaDatabase", kTeardownBound, [database] { delete database; });
    host_.MarkDetached();
    const std::vector<std::string> faults = host_.Faults();
    std::ostringstream all;
    for (const std::string& fault : faults) all << "\n  " << fault;
    EXPECT_TRUE(faults.empty()) << "the host found:" << all.str();
}

bool HostView::WaitForStatus(mdb::Status status, std::chrono::milliseconds bound) {
    return host_.WaitUntil([&] { return database_->GetStatus() == status; }, bound);
}

std::string HostView::WaitForContent(
    const std::function<std::vector<watchtest::ExpectedTrack>()>& expected,
    std::chrono::milliseconds bound) {
    std::string last;
    const bool same = host_.WaitUntil(
        [&] {
            const mdb::Status status = database_->GetStatus();
            if (status != mdb::StatusReady) {
                last = "device database in status " + std::to_string(status);
                return false;
            }
            last = CacheDifference(*database_, expected(), filter_);
            return last.empty();
        },
        bound);
    return same ? "" : last;
}

}  // namespace reliability
}  // namespace velto
