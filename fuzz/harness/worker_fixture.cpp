#include "fuzz/harness/worker_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <set>

#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/track.h>

#include "framework/velto_header.h"
#include "framework/velto_streams.h"
#include "fuzz/harness/pause_passing_clock.h"
#include "fuzz/harness/scripted_reply.h"
#include "fuzz/harness/sim_answers.h"
#include "mdb/device/device_database.h"
#include "mdb/device/device_search.h"
#include "mdb/device/work_meter.h"
#include "sim/opcodes.h"

namespace velto {
namespace fuzz {

namespace {

// Every track, with its recordings.
LONG kEveryTrack[] = {-1};
// A filter that names no track a device is likely to have.
LONG kNoTrack[] = {0x7FFFFFFE};

// The serial lives as long as the process, so successive fixtures get fuzz-worker-0, fuzz-worker-1
// and so on, and do not share a device name.
std::string NextDeviceName() {
    static std::atomic<unsigned> serial(0);
    return "fuzz-worker-" + std::to_string(serial++);
}

}  // namespace

// abort runs no destructors, so a failure found halfway skips the fixture's remaining checks and
// its teardown.
void Fatal(const std::string& what) {
    fprintf(stderr, "velto fuzz: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

namespace {

// -1: as the environment says.
std::atomic<int> costCheck(-1);
// Has no lock: it is written by CheckWork on the fixture's thread and is meant to be read on the
// same one.
std::string lastWorkBreach;

}  // namespace

// A value stored by SetCostCheck wins over the environment. Otherwise the variable is read anew on
// each call and only its first character counts: "1" and "10" turn the check on, "0", "true" and
// an empty value leave it off.
bool CostCheckEnabled() {
    const int set = costCheck.load();
    if (set >= 0) return set != 0;
    const char* setting = getenv("VELTO_FUZZ_COST");
    return setting != nullptr && setting[0] == '1';
}

// Folds the argument into three states: a negative value becomes -1, zero stays 0 and anything
// else, such as 5, becomes 1.
void SetCostCheck(int enabled) { costCheck.store(enabled < 0 ? -1 : enabled != 0); }

// The reference is to the shared string, which the next fixture's destructor overwrites; copy it
// to keep it longer.
const std::string& LastWorkBreach() { return lastWorkBreach; }

void FuzzHost::StatusUpdate(mdb::Status status) { checksum_ += static_cast<unsigned>(status); }

// Walks the recordings and events up to the counts the track reports, so a count that disagrees
// with its array shows up as a bad read here.
bool FuzzHost::ContentModified(mdb::Track& track) {
    USHORT name[260];
    track.GetName(name);
    checksum_ +=
        track.GetId() + track.GetEncoding() + track.GetLine() + track.GetAddress() + name[0];
    mdb::Recording* recordings = track.GetRecordings();
    for (int i = 0; i < track.GetRecordingCount(); ++i) {
        mdb::Recording& recording = recordings[i];
        checksum_ += recording.GetId() + static_cast<ULONG>(recording.GetBegin()) +
                     static_cast<ULONG>(recording.GetEnd()) + recording.GetFlags() +
                     static_cast<ULONG>(recording.GetUtcOffset()) + recording.IsModified();
    }
    mdb::Event* events = track.GetEvents();
    for (int i = 0; i < track.GetEventCount(); ++i) {
        checksum_ += events[i].GetId() + static_cast<ULONG>(events[i].GetBegin()) +
                     static_cast<ULONG>(events[i].GetType());
    }
    return acknowledge_;
}

WorkerFixture::WorkerFixture(sim::DeviceKind kind, bool acknowledge)
    : model_(BuiltinModel(kind)),
      device_(new testing::ScriptedDevice(NextDeviceName())),
      wantingHost_(sim::DefaultHwVersion(kind)),
      listingHost_(sim::DefaultHwVersion(kind)),
      probeHost_(sim::DefaultHwVersion(kind)) {
    mdb::ResetWorkCounts();
    UsePausePassingClock();
    wantingHost_.SetAcknowledge(acknowledge);
    listingHost_.SetAcknowledge(acknowledge);
    const std::string address = device_->address();
    wanting_.reset(new mdb::MediaDatabase(&wantingHost_, address.c_str()));
    listing_.reset(new mdb::MediaDatabase(&listingHost_, address.c_str()));
    database_ = mdb::DeviceDatabase::FindDeviceDatabase(address.c_str());
    if (database_ == nullptr) Fatal("no device database for " + address);
    wanting_->Attach(true, kEveryTrack, 1);
    listing_->Attach(false, nullptr, 0);
    Barrier();
}

// Both checks need a living worker: CheckCaches reads the attached databases and CheckWork sends a
// marker through the queue.
WorkerFixture::~WorkerFixture() {
    CheckCaches();
    CheckWork();
    // The databases go before the reference held for Inject, and the device goes last, so the
    // worker never outlives its peer.
    listing_.reset();
    wanting_.reset();
    // The last reference: stops the worker and closes the connection.
    database_->Release();
    device_.reset();
}

std::vector<uint32_t> WorkerFixture::TrackNumbers() const { return ModelTrackNumbers(model_); }

// Each round drains the worker, closes the account of the previous delivery, takes the newest
// request, answers it and waits for the verdict. With no replies left it only measures the caches.
void WorkerFixture::Pump(const Script& script) {
    while (RepliesLeft()) {
        // Draining first lets the sends caused by the previous reply reach the watch's count, and
        // their work that reply's account, before either is read.
        Barrier();
        CloseDelivery();
        const uint64_t sent = watch_.Sends();
        // Sends are counted from log lines, which can run ahead of the request's arrival at the
        // device, so the device has to catch up before its queue is read.
        if (!device_->WaitForRequestCount(static_cast<int>(sent),
                                          static_cast<int>(WorkerLogWatch::kWait.count()))) {
            Fatal("a request the worker sent never reached the device");
        }
        // The worker has one request outstanding at most, the one it sent last: any earlier
        // one was judged or withdrawn by a new search.
        testing::ScriptedRequest request;
        for (;;) {
            testing::ScriptedRequest next = device_->NextRequest(0);
            if (!next) break;
            request = std::move(next);
        }
        if (!request) break;  // idle

        server::DeviceReply reply;
        // A script that returns false may have touched the reply; it is replaced as a whole.
        if (!script || !script(request, &reply)) reply = ModelReply(model_, request);
        // Read before the reply goes out: a fast worker could judge it at once, and a count taken
        // later would make the wait below look for a second verdict.
        const uint64_t judged = watch_.Judged();
        // Opens the account before the worker can start on the reply, and reads the payload size
        // before the reply is moved away.
        Delivered(reply.opcode, reply.payload.size(), 1);
        device_->SendReply(request, std::move(reply));
        ++replies_;
        if (!watch_.WaitJudgedAbove(judged)) Fatal("the worker did not judge a reply");
    }
    MeasureCaches();
}

void WorkerFixture::PumpModel() { Pump(Script()); }

void WorkerFixture::Inject(uint32_t opcode, uint16_t number, const Bytes& payload) {
    Flood(opcode, number, payload, 1);
}

// The script holds references to the byte source and the model, so neither may end before it. Each
// call takes its bytes from the shared input: a control byte of 0x3F leaves the request to the
// model, 0x85 goes on to ScriptedReply.
WorkerFixture::Script WorkerFixture::RepliesFrom(ByteSource& in) const {
    const sim::DeviceModel& model = model_;
    return [&in, &model](const testing::ScriptedRequest& request, server::DeviceReply* reply) {
        const uint8_t control = in.Byte();
        if ((control & 0x80) == 0) return false;
        *reply = ScriptedReply(control, in, model, request);
        return true;
    };
}

// The whole burst shares one account, opened before the first copy is queued.
void WorkerFixture::Flood(uint32_t opcode, uint16_t number, const Bytes& payload, size_t copies) {
    Delivered(opcode, payload.size(), copies);
    for (size_t i = 0; i < copies; ++i) InjectRaw(opcode, number, payload);
    Settle();
}

void WorkerFixture::Delivered(uint32_t opcode, size_t payloadBytes, size_t copies) {
    // At most one account is open at a time, and it is the last element of deliveries_.
    CloseDelivery();
    DeliveryWork delivery;
    // Three copies of a 20-byte payload count as 3 * (20 + kHeaderBytes). The largest message
    // below is kept per copy, not per burst.
    delivery.size = (static_cast<uint64_t>(payloadBytes) + kHeaderBytes) * copies;
    if (payloadBytes + kHeaderBytes > largestMessage_)
        largestMessage_ = payloadBytes + kHeaderBytes;
    delivery.messages = copies;
    deliveries_.push_back(delivery);
    deliveryOpen_ = true;
    mark_ = mdb::ReadWorkCounts();
    // Five dropped connections add 5 here, while a burst of five restarts adds only 1 below.
    if (opcode == sim::kMsgConnectionDropped) dropsDelivered_ += copies;
    // A burst of restart messages may start one search, which pauses after a drop.
    if (opcode == sim::kMsgRestart) ++dropsDelivered_;
}

// Does nothing when no account is open, so callers may close freely. Work done before the first
// delivery, such as the initial search, belongs to no account.
void WorkerFixture::CloseDelivery() {
    if (!deliveryOpen_) return;
    const mdb::WorkCounts now = mdb::ReadWorkCounts();
    DeliveryWork& delivery = deliveries_.back();
    delivery.recordsCopied = now.recordsCopied - mark_.recordsCopied;
    delivery.requestsQueued = now.requestsQueued - mark_.requestsQueued;
    deliveryOpen_ = false;
}

void WorkerFixture::MeasureCaches() {
    uint64_t tracks = 0;
    for (mdb::MediaDatabase* database : {wanting_.get(), listing_.get()}) {
        const unsigned int count = database->GetTrackCount();
        for (unsigned int i = 0; i < count; ++i) {
            mdb::Track copy;
            // A track that cannot be read is passed over here; CheckCaches treats the same case as
            // fatal.
            if (!database->GetTrack(i, copy)) continue;
            // The track itself counts as one: with 4 recordings and 2 events it weighs 7.
            const uint64_t own = 1u + static_cast<uint64_t>(copy.GetRecordingCount()) +
                                 static_cast<uint64_t>(copy.GetEventCount());
            ++tracks;
            if (own > cache_.largestTrack) cache_.largestTrack = own;
        }
    }
    // The count runs over both databases, so 10 tracks in each give 20. Both figures only grow,
    // because a delivery may shrink a cache it had to walk at full size.
    if (tracks > cache_.tracks) cache_.tracks = tracks;
}

void WorkerFixture::CheckWork() {
    // The last reply's work is done once the worker has drained its events.
    Barrier();
    CloseDelivery();
    MeasureCaches();
    const mdb::WorkCounts work = mdb::ReadWorkCounts();
    // Pauses and held requests are judged for the whole input, then each delivery on its own; the
    // first breach found is the one reported.
    std::string breach = PausesBeyondBound(work.pausedMs, dropsDelivered_);
    if (breach.empty()) breach = HeldBeyondBound(work.requestsHeldMax, largestMessage_, cache_);
    for (const DeliveryWork& delivery : deliveries_) {
        if (!breach.empty()) break;
        breach = DeliveryBeyondBound(delivery, cache_);
    }
    // Stored before the possible abort and also when empty, so a clean run clears the previous
    // fixture's breach.
    lastWorkBreach = breach;
    if (!breach.empty() && CostCheckEnabled()) Fatal("work beyond its bound: " + breach);
}
// Bypasses the scripted device and does not wait for the worker; Barrier and Settle do the
// waiting.
void WorkerFixture::InjectRaw(uint32_t opcode, uint16_t number, const Bytes& payload) {
    VeltoHeader header;
    header.opcode = opcode;
    header.number = number;
    VeltoInputStream stream;
    stream.assign(payload.data(), static_cast<int>(payload.size()));
    database_->Search()->Receive(header, stream);
}

void WorkerFixture::Barrier() {
    // Events are served lowest index first and messages last, so the marker is dropped after
    // everything signalled before it, and after the request a reply or an attachment let go.
    const uint32_t marker = kMarkerOpcodeBase | (++markers_ & 0xFFFF);
    // The first marker is 0x7E570001. Successive markers differ, so the one left from the previous
    // barrier cannot satisfy this wait; the low half wraps after 65536.
    InjectRaw(marker, 0, Bytes());
    if (!watch_.WaitForMarker(marker)) Fatal("the worker did not drain its events");
}

void WorkerFixture::Settle() {
    // The worker drains the whole message queue in one go and sends what the messages queued only
    // afterwards, so a marker behind a message may be dropped before those sends. An attachment
    // is served only between two passes, outside the message loop: a marker queued once the
    // worker has activated one is dropped in a later loop, after the sends.
    Barrier();
    // Taken just before the probe attaches, so that the probe's own activation is what raises the
    // count.
    const uint64_t attached = watch_.Attached();
    {
        mdb::MediaDatabase probe(&probeHost_, device_->address().c_str());
        probe.Attach(false, kNoTrack, 1);
        if (!watch_.WaitAttachedAbove(attached)) Fatal("the worker did not take an attachment");
    }
    Barrier();
}

void WorkerFixture::CheckCaches() {
    for (mdb::MediaDatabase* database : {wanting_.get(), listing_.get()}) {
        const unsigned int count = database->GetTrackCount();
        // One set per database, since the same track number is expected in both.
        std::set<ULONG> numbers;
        for (unsigned int i = 0; i < count; ++i) {
            mdb::Track copy;
            if (!database->GetTrack(i, copy)) Fatal("a counted track cannot be read");
            if (!numbers.insert(copy.GetId()).second) {
                Fatal("a cache holds two tracks numbered " + std::to_string(copy.GetId()));
            }
            mdb::Track found;
            if (!database->FindTrack(copy.GetId(), found) || found.GetId() != copy.GetId()) {
                Fatal("a cached track is not found");
            }
        }
        if (database->GetTrackReadyCount() > count) {
            Fatal("more tracks ready than cached");
        }
        // The call without a buffer yields the number of tracks to make room for; the second call
        // is there to exercise the copying, and its result is not compared.
        const int deviceCount = database->GetTracks(nullptr, 0);
        if (deviceCount > 0) {
            std::unique_ptr<mdb::Track[]> tracks(new mdb::Track[static_cast<size_t>(deviceCount)]);
            database->GetTracks(tracks.get(), static_cast<unsigned int>(deviceCount));
        }
    }
}

}  // namespace fuzz
}  // namespace velto
