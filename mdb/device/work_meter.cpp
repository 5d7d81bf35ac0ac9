#include "mdb/device/work_meter.h"

#include <atomic>
#include <initializer_list>

#include <velto/mdb/track.h>

namespace velto {
namespace mdb {

namespace {

struct Meter {
    std::atomic<uint64_t> hostCopies{0};
    std::atomic<uint64_t> recordsCopied{0};
    std::atomic<uint64_t> requestsQueued{0};
    std::atomic<uint64_t> requestsHeldMax{0};
    std::atomic<uint64_t> pausedMs{0};
    std::atomic<uint64_t> messages{0};
    std::atomic<uint64_t> messageBytes{0};
    std::atomic<uint64_t> messagesHeldMax{0};
};

Meter meter;

void Add(std::atomic<uint64_t>& counter, uint64_t amount) {
    counter.fetch_add(amount, std::memory_order_relaxed);
}

// A failed exchange reloads `seen`, so the loop ends once another thread has stored as much:
// bringing 7 to a mark of 5 and losing to a 9 leaves 9.
void RaiseTo(std::atomic<uint64_t>& mark, uint64_t value) {
    uint64_t seen = mark.load(std::memory_order_relaxed);
    while (value > seen && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

uint64_t Load(const std::atomic<uint64_t>& counter) {
    return counter.load(std::memory_order_relaxed);
}

}  // namespace

void MeterHostCopy(Track& track) {
    Add(meter.hostCopies, 1);
    const int recordings = track.GetRecordingCount();
    const int events = track.GetEventCount();
    // A track with 2 recordings and 3 events adds 6; a negative count adds nothing instead of
    // wrapping to a huge unsigned value.
    Add(meter.recordsCopied, 1u + static_cast<uint64_t>(recordings > 0 ? recordings : 0) +
                                 static_cast<uint64_t>(events > 0 ? events : 0));
}

void MeterRequestQueued(size_t held) {
    Add(meter.requestsQueued, 1);
    RaiseTo(meter.requestsHeldMax, held);
}

void MeterMessage(int payloadBytes, size_t stillWaiting) {
    Add(meter.messages, 1);
    if (payloadBytes > 0) Add(meter.messageBytes, static_cast<uint64_t>(payloadBytes));
    RaiseTo(meter.messagesHeldMax, stillWaiting + 1);
}

void MeterPause(DWORD milliseconds) { Add(meter.pausedMs, milliseconds); }

// Loads the counters one by one, so while workers run, hostCopies may include a track whose
// records are not yet in recordsCopied.
WorkCounts ReadWorkCounts() {
    WorkCounts counts;
    counts.hostCopies = Load(meter.hostCopies);
    counts.recordsCopied = Load(meter.recordsCopied);
    counts.requestsQueued = Load(meter.requestsQueued);
    counts.requestsHeldMax = Load(meter.requestsHeldMax);
    counts.pausedMs = Load(meter.pausedMs);
    counts.messages = Load(meter.messages);
    counts.messageBytes = Load(meter.messageBytes);
    counts.messagesHeldMax = Load(meter.messagesHeldMax);
    return counts;
}

void ResetWorkCounts() {
    // A counter added to Meter needs a place in this list too, or it keeps its value over a reset.
    for (std::atomic<uint64_t>* counter :
         {&meter.hostCopies, &meter.recordsCopied, &meter.requestsQueued, &meter.requestsHeldMax,
          &meter.pausedMs, &meter.messages, &meter.messageBytes, &meter.messagesHeldMax}) {
        counter->store(0, std::memory_order_relaxed);
    }
}

}  // namespace mdb
}  // namespace velto
