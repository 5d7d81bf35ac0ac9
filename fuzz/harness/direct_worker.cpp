#include "fuzz/harness/direct_worker.h"

#include <string>
#include <vector>

#include "framework/request_response.h"
#include "framework/velto_header.h"
#include "framework/velto_streams.h"
#include "fuzz/harness/pause_passing_clock.h"
#include "fuzz/harness/sim_answers.h"
#include "fuzz/harness/worker_fixture.h"
#include "mdb/device/device_kind.h"
#include "mdb/device/device_search.h"
#include "mdb/device/device_track.h"
#include "mdb/device/work_meter.h"
#include "sim/opcodes.h"

namespace velto {
namespace mdb {

// The worker's steps that its thread takes, for a worker made without one.
class DirectWorkerAccess {
public:
    static void BeginSearch(DeviceSearch& worker) { worker.InitializeSearch(StatusSearching); }
    static RequestResponse* Head(DeviceSearch& worker) { return worker.requestQueue.Front(false); }
    static void ServeReply(DeviceSearch& worker) {
        ResetEvent(worker.events[DeviceSearch::EVENT_REPLY]);
        worker.ServeReply();
    }
    static void ServeMessages(DeviceSearch& worker) {
        ResetEvent(worker.events[DeviceSearch::EVENT_MESSAGE]);
        worker.ProcessMessage();
    }
    // Queues the request of every track listed and not yet asked for, as the worker does for a
    // track an attached database wants.
    static void AskForListedTracks(DeviceSearch& worker) {
        std::vector<DeviceTrack*> listed;
        {
            ScopedLock lock(&worker.trackLock);
            for (DeviceTrack* track : worker.deviceTracks) {
                if (track->GetStatus() == StatusReady) listed.push_back(track);
            }
        }
        for (DeviceTrack* track : listed) worker.QueueRequest(track);
    }
    static size_t Tracks(DeviceSearch& worker) {
        ScopedLock lock(&worker.trackLock);
        return worker.deviceTracks.size();
    }
};

}  // namespace mdb

namespace fuzz {

namespace {

// Sends a request is given before it counts as failed for good (the worker's own limit).
const LONG kLastSend = 3;

mdb::DeviceKind WorkerKind(sim::DeviceKind kind) {
    switch (kind) {
        case sim::DeviceKind::kPartition:
            return mdb::PartitionDevice;
        case sim::DeviceKind::kTrackList:
            return mdb::TrackListDevice;
        default:
            return mdb::Recorder;
    }
}

// One client for every direct worker of the process: nothing is sent through it, and making one
// costs more than a whole input.
VeltoClient& UnusedClient() {
    static VeltoClient client("inproc:velto-fuzz-direct-unused", 0, 0);
    return client;
}

}  // namespace

DirectWorker::DirectWorker(sim::DeviceKind kind) : model_(BuiltinModel(kind)) {
    mdb::ResetWorkCounts();
    UsePausePassingClock();
    search_.reset(new mdb::DeviceSearch(&UnusedClient(), WorkerKind(kind), false));
    mdb::DirectWorkerAccess::BeginSearch(*search_);
}

DirectWorker::~DirectWorker() {
    Close();
    const mdb::WorkCounts work = mdb::ReadWorkCounts();
    CacheSize cache;
    cache.tracks = tracksMost_;
    std::string breach = PausesBeyondBound(work.pausedMs, drops_);
    if (breach.empty()) breach = HeldBeyondBound(work.requestsHeldMax, largestMessage_, cache);
    for (const DeliveryWork& delivery : deliveries_) {
        if (!breach.empty()) break;
        breach = DeliveryBeyondBound(delivery, cache);
    }
    search_.reset();
    if (!breach.empty() && CostCheckEnabled()) Fatal("work beyond its bound: " + breach);
}

size_t DirectWorker::DeviceTracks() { return mdb::DirectWorkerAccess::Tracks(*search_); }

bool DirectWorker::Head(testing::ScriptedRequest* request) {
    RequestResponse* head = mdb::DirectWorkerAccess::Head(*search_);
    if (head == nullptr) return false;
    if (head->sendCount == 0) {
        // Sent without a client: the request takes the opcode and state of one sent, and
        // nothing leaves. Taken as sent for the last time, a failure is not resent.
        head->Send(nullptr);
        head->sendCount = kLastSend;
    }
    request->opcode = head->header.opcode;
    request->number = head->header.number;
    request->payload.clear();
    return true;
}

bool DirectWorker::Answer(const server::DeviceReply& reply) {
    testing::ScriptedRequest sent;
    if (!Head(&sent)) return false;
    RequestResponse* head = mdb::DirectWorkerAccess::Head(*search_);
    Opened(reply.payload.size(), 1);
    VeltoHeader header;
    header.opcode = reply.opcode;
    header.number = reply.number;
    header.replyKind = reply.replyKind;
    header.clientError = reply.clientError;
    VeltoInputStream stream;
    stream.assign(reply.payload.data(), static_cast<int>(reply.payload.size()));
    head->Receive(header, stream);
    mdb::DirectWorkerAccess::ServeReply(*search_);
    mdb::DirectWorkerAccess::AskForListedTracks(*search_);
    return true;
}

bool DirectWorker::AnswerFromModel() {
    testing::ScriptedRequest request;
    if (!Head(&request)) return false;
    return Answer(ModelReply(model_, request));
}

void DirectWorker::Message(uint32_t opcode, uint16_t number, const Bytes& payload, size_t copies) {
    Opened(payload.size(), copies);
    if (opcode == sim::kMsgConnectionDropped) drops_ += copies;
    // A burst of restart messages may start one search, which pauses after a drop.
    if (opcode == sim::kMsgRestart) ++drops_;
    for (size_t i = 0; i < copies; ++i) {
        VeltoHeader header;
        header.opcode = opcode;
        header.number = number;
        VeltoInputStream stream;
        stream.assign(payload.data(), static_cast<int>(payload.size()));
        search_->Receive(header, stream);
    }
    mdb::DirectWorkerAccess::ServeMessages(*search_);
    mdb::DirectWorkerAccess::AskForListedTracks(*search_);
}

void DirectWorker::Opened(size_t bytes, size_t messages) {
    Close();
    DeliveryWork delivery;
    delivery.size = (static_cast<uint64_t>(bytes) + kHeaderBytes) * messages;
    if (bytes + kHeaderBytes > largestMessage_) largestMessage_ = bytes + kHeaderBytes;
    delivery.messages = messages;
    deliveries_.push_back(delivery);
    const mdb::WorkCounts now = mdb::ReadWorkCounts();
    markCopied_ = now.recordsCopied;
    markQueued_ = now.requestsQueued;
    open_ = true;
}

void DirectWorker::Close() {
    const size_t tracks = DeviceTracks();
    if (tracks > tracksMost_) tracksMost_ = tracks;
    if (!open_) return;
    const mdb::WorkCounts now = mdb::ReadWorkCounts();
    deliveries_.back().recordsCopied = now.recordsCopied - markCopied_;
    deliveries_.back().requestsQueued = now.requestsQueued - markQueued_;
    open_ = false;
}

}  // namespace fuzz
}  // namespace velto
