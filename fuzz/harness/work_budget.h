// The bound on the work a worker fuzz input may cause, weighed delivery by delivery: what one
// burst of device messages, or one reply, made the worker do (mdb/device/work_meter.h) against
// the size of that delivery and the size of the caches.
//
//   s  payload bytes of the delivery, plus 8 per message in it (less than any frame header)
//   m  messages in the delivery (a reply counts one)
//   M  the largest single message or reply of the input: its payload bytes plus 8
//   T  tracks the two caches held at most; L  records (the track, its recordings and events)
//      of the largest cached track
//   X  dropped-connection messages of the whole input, and its deliveries of restart messages
//
//   records copied to hosts  <= 4 s + (m + 1) L     one copy of a track per message, at most
//   requests queued          <= s / 2 + 2 T + 16    a partition list asks one per 2-byte entry
//   requests waiting at once <= M / 2 + 2 T + 16    (the whole input) one per track, or per
//                                                   entry of the longest list
//   milliseconds paused      <= 2000 (X + 1)        one reconnect pause per dropped connection
//                                                   or burst of restarts
#ifndef VELTO_FUZZ_HARNESS_WORK_BUDGET_H
#define VELTO_FUZZ_HARNESS_WORK_BUDGET_H

#include <stdint.h>

#include <string>

namespace velto {
namespace fuzz {

// What one message or reply counts for its frame header.
const uint64_t kHeaderBytes = 8;

struct DeliveryWork {
    uint64_t size = 0;
    uint64_t messages = 0;
    uint64_t recordsCopied = 0;
    uint64_t requestsQueued = 0;
};

struct CacheSize {
    uint64_t tracks = 0;
    uint64_t largestTrack = 0;
};

uint64_t RecordsCopiedBound(const DeliveryWork& delivery, const CacheSize& cache);
uint64_t RequestsQueuedBound(const DeliveryWork& delivery, const CacheSize& cache);
uint64_t PausedBound(uint64_t drops);
uint64_t RequestsHeldBound(uint64_t largestMessage, const CacheSize& cache);

// What of `delivery` is beyond its bound, with the figures, or empty.
std::string DeliveryBeyondBound(const DeliveryWork& delivery, const CacheSize& cache);
// The same for the pauses and for the requests waiting at once of a whole input.
std::string PausesBeyondBound(uint64_t pausedMs, uint64_t drops);
std::string HeldBeyondBound(uint64_t held, uint64_t largestMessage, const CacheSize& cache);

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_WORK_BUDGET_H
