// A device worker for fuzz targets: the real DeviceSearch of a real device database, talking to
// a scripted in-process device through the real protocol client, with two media databases
// attached (one that wants every track with its recordings and takes updates, one that caches
// every track without recordings). The target answers the requests it fuzzes with its input;
// every other request is answered as the simulator's built-in device of the same kind would.
//
// Everything is driven from the fuzzer's thread and happens in one order for one input: each
// request is answered only once the worker has drained its events, and the fixture waits until
// the worker has judged each reply. A wait that runs out (a worker that hangs) aborts the
// process with a message, which libFuzzer reports as a crash.
//
// Every fixture also weighs the work its input caused (mdb/device/work_meter.h) against the
// input's size and the size of the caches, and ends the process when the work is beyond its
// bound (fuzz/harness/work_budget.h), if the cost check is on: VELTO_FUZZ_COST=1 in the
// environment. The worker's pauses are counted and pass at once on the fixture's worker clock
// (fuzz/harness/pause_passing_clock.h), so that a target stays fast either way.
//
// Threading: one fixture at a time per process (the worker is followed through its log lines,
// and the work meter counts for the whole process); all methods on the thread that made it.
#ifndef VELTO_FUZZ_HARNESS_WORKER_FIXTURE_H
#define VELTO_FUZZ_HARNESS_WORKER_FIXTURE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/work_budget.h"
#include "fuzz/harness/worker_log_watch.h"
#include "mdb/device/work_meter.h"
#include "platform/velto/device_endpoint.h"
#include "platform/velto/testing/scripted_device.h"
#include "sim/device_model.h"
#include "sim/scenario.h"

namespace velto {
namespace mdb {
class DeviceDatabase;
}

namespace fuzz {

// Answers the host's calls and reads every copy it is handed, as a host would.
class FuzzHost : public mdb::ClientCallback {
public:
    explicit FuzzHost(ULONG hardwareVersion) : hardwareVersion_(hardwareVersion) {}
    ULONG GetHwVersion() override { return hardwareVersion_; }
    void StatusUpdate(mdb::Status status) override;
    bool ContentModified(mdb::Track& track) override;
    // What ContentModified answers; true unless set.
    void SetAcknowledge(bool acknowledge) { acknowledge_ = acknowledge; }

private:
    const ULONG hardwareVersion_;
    bool acknowledge_ = true;
    unsigned long long checksum_ = 0;  // keeps the reads from being optimised away
};

class WorkerFixture {
public:
    // Decides the reply to one request: true with `reply` filled to send it, false to let the
    // built-in device answer.
    typedef std::function<bool(const testing::ScriptedRequest& request, server::DeviceReply* reply)>
        Script;

    // At most this many replies per input, so that a device that asks for thousands of follow-up
    // requests (a partition list of 30000 entries) still makes a short run.
    static constexpr int kMaxReplies = 48;

    // Starts the device and the databases and waits until both attachments are active and the
    // first request has been sent. The hosts acknowledge every change unless `acknowledge` is
    // false.
    explicit WorkerFixture(sim::DeviceKind kind, bool acknowledge = true);
    // Checks the caches, then detaches and destroys everything.
    ~WorkerFixture();
    WorkerFixture(const WorkerFixture&) = delete;
    WorkerFixture& operator=(const WorkerFixture&) = delete;

    // Answers each request the worker sends until it is idle with nothing outstanding, or the
    // replies of this input are used up.
    void Pump(const Script& script);
    // Pump with every request left to the built-in device.
    void PumpModel();
    // The script of the message targets: a request is answered by the built-in device unless
    // the next byte of `in` has its top bit set and asks for another reply (ScriptedReply).
    Script RepliesFrom(ByteSource& in) const;
    // Queues a device message for the worker as the protocol client does, and waits until the
    // worker has handled it.
    void Inject(uint32_t opcode, uint16_t number, const Bytes& payload);
    // Queues `copies` of a message as one burst, the way a device floods its client, and waits
    // until the worker has handled them all.
    void Flood(uint32_t opcode, uint16_t number, const Bytes& payload, size_t copies);

    bool RepliesLeft() const { return replies_ < replyLimit_; }
    // Lets this input have `limit` replies instead of kMaxReplies (a benchmark answers every
    // request a flood leads to).
    void SetReplyLimit(int limit) { replyLimit_ = limit; }
    const sim::DeviceModel& model() const { return model_; }
    std::vector<uint32_t> TrackNumbers() const;

private:
    // Returns once the worker has handled every event signalled before the call, and the sends
    // they lead to, unless a device message queued them (see Settle).
    void Barrier();
    // Returns once the worker has also left the message loop in which it handled a message, and
    // has sent what that message queued.
    void Settle();
    void InjectRaw(uint32_t opcode, uint16_t number, const Bytes& payload);
    // No cache holds two tracks of one number; every cached track is found by its number; a
    // database with a filter counts no more tracks ready than it holds.
    void CheckCaches();
    // Opens the account of a delivery from the device: `copies` messages (or a reply) of
    // `payloadBytes` each. The work the meter counts from now on is the delivery's.
    void Delivered(uint32_t opcode, size_t payloadBytes, size_t copies);
    // Closes the account of the open delivery with the work counted since it opened.
    void CloseDelivery();
    // Notes the size of the caches, keeping the largest seen.
    void MeasureCaches();
    // With the cost check on, ends the process when the work of this input is beyond its bound.
    void CheckWork();

    const sim::DeviceModel& model_;
    WorkerLogWatch watch_;
    std::unique_ptr<testing::ScriptedDevice> device_;
    FuzzHost wantingHost_;
    FuzzHost listingHost_;
    FuzzHost probeHost_;
    std::unique_ptr<mdb::MediaDatabase> wanting_;
    std::unique_ptr<mdb::MediaDatabase> listing_;
    mdb::DeviceDatabase* database_ = nullptr;  // one reference, held for Inject
    uint32_t markers_ = 0;
    int replies_ = 0;
    int replyLimit_ = kMaxReplies;
    // What each delivery made the worker do, and how large the caches grew, for the bound.
    std::vector<DeliveryWork> deliveries_;
    bool deliveryOpen_ = false;
    mdb::WorkCounts mark_;         // the meter when the open delivery opened
    uint64_t dropsDelivered_ = 0;  // dropped-connection messages and restart bursts
    uint64_t largestMessage_ = 0;  // the largest message or reply, as the bound counts it
    CacheSize cache_;
};

// Whether the fixtures end the process on work beyond its bound: as SetCostCheck made it, else
// VELTO_FUZZ_COST=1 in the environment.
bool CostCheckEnabled();
// 1 or 0 turns the check on or off whatever the environment says; -1 leaves it to it again.
void SetCostCheck(int enabled);
// What the work of the last fixture's input was beyond its bound, or empty; set whether or not
// the check is on.
const std::string& LastWorkBreach();

// Ends the process with `what`: a hang or a broken invariant found by a target.
[[noreturn]] void Fatal(const std::string& what);

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_WORKER_FIXTURE_H
