// The device worker without its thread, driven step by step on the calling thread: the fuzz
// targets that need no protocol client or transport run the worker's own judging and decoding
// of replies and its message handling directly, thousands of inputs a second.
//
// Nothing is sent: the request at the head of the worker's queue is taken as sent once, and an
// answer is handed to it as the protocol client would, then the worker serves the reply. A
// request taken as sent for the last time is never resent, so no reply needs a device. No media
// database is attached (that needs a running worker): the driver asks for every track listed, as
// for a database that wants them all; the whole-worker targets reach the caches.
//
// Threading: one thread; one DirectWorker at a time per process (the work meter is shared).
#ifndef VELTO_FUZZ_HARNESS_DIRECT_WORKER_H
#define VELTO_FUZZ_HARNESS_DIRECT_WORKER_H

#include <stdint.h>

#include <memory>

#include "framework/velto_client.h"
#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/work_budget.h"
#include "platform/velto/device_endpoint.h"
#include "platform/velto/testing/scripted_device.h"
#include "sim/device_model.h"
#include "sim/scenario.h"

namespace velto {
namespace mdb {
class DeviceSearch;
}

namespace fuzz {

class DirectWorker {
public:
    // A worker of `kind` that has begun its search: its first request waits at the head.
    explicit DirectWorker(sim::DeviceKind kind);
    // With the cost check on (CostCheckEnabled), ends the process on work beyond its bound.
    ~DirectWorker();
    DirectWorker(const DirectWorker&) = delete;
    DirectWorker& operator=(const DirectWorker&) = delete;

    // The request the worker would send next, as the device would see it (without the payload
    // a recorder request builds as it is sent); false when none waits.
    bool Head(testing::ScriptedRequest* request);
    // Hands `reply` to the head request and lets the worker judge and decode it; false when no
    // request waits.
    bool Answer(const server::DeviceReply& reply);
    // Answers the head request as the built-in device would; false when no request waits.
    bool AnswerFromModel();
    // Queues a device message as the protocol client does, and lets the worker handle its
    // messages.
    void Message(uint32_t opcode, uint16_t number, const Bytes& payload, size_t copies = 1);

    const sim::DeviceModel& model() const { return model_; }
    size_t DeviceTracks();

private:
    void Opened(size_t bytes, size_t messages);
    void Close();

    const sim::DeviceModel& model_;
    std::unique_ptr<mdb::DeviceSearch> search_;
    std::vector<DeliveryWork> deliveries_;
    bool open_ = false;
    uint64_t markCopied_ = 0;
    uint64_t markQueued_ = 0;
    uint64_t drops_ = 0;
    uint64_t largestMessage_ = 0;
    size_t tracksMost_ = 0;
};

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_DIRECT_WORKER_H
