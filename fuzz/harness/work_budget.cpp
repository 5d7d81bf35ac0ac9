/*
 * Computes how much work an input may cause and words the excess as a message. The checks compare
 * measured figures with the bound functions and return an empty string when the figure is at or
 * below its bound.
 */
#include "fuzz/harness/work_budget.h"

namespace velto {
namespace fuzz {

namespace {

// The worker's pause before a partition device's first request after a dropped connection.
const uint64_t kReconnectPauseMs = 2000;

std::string Figures(const DeliveryWork& delivery, const CacheSize& cache) {
    return " (a delivery of " + std::to_string(delivery.size) + " bytes in " +
           std::to_string(delivery.messages) + " messages; caches of " +
           std::to_string(cache.tracks) + " tracks, the largest of " +
           std::to_string(cache.largestTrack) + " records)";
}

}  // namespace

// With size 100, 2 messages and a largest track of 10 records the bound is 4 * 100 + 3 * 10 = 430.
uint64_t RecordsCopiedBound(const DeliveryWork& delivery, const CacheSize& cache) {
    return 4 * delivery.size + (delivery.messages + 1) * cache.largestTrack;
}

uint64_t RequestsQueuedBound(const DeliveryWork& delivery, const CacheSize& cache) {
    // The division rounds down, and 16 is what remains for an empty delivery with empty caches.
    return delivery.size / 2 + 2 * cache.tracks + 16;
}

// Without a drop one pause of 2000 ms is still allowed; two drops allow 6000.
uint64_t PausedBound(uint64_t drops) { return kReconnectPauseMs * (drops + 1); }

uint64_t RequestsHeldBound(uint64_t largestMessage, const CacheSize& cache) {
    return largestMessage / 2 + 2 * cache.tracks + 16;
}

// Records are checked first, so a delivery beyond both bounds reports only the records.
std::string DeliveryBeyondBound(const DeliveryWork& delivery, const CacheSize& cache) {
    if (delivery.recordsCopied > RecordsCopiedBound(delivery, cache)) {
        return std::to_string(delivery.recordsCopied) + " records copied to hosts, bound " +
               std::to_string(RecordsCopiedBound(delivery, cache)) + Figures(delivery, cache);
    }
    if (delivery.requestsQueued > RequestsQueuedBound(delivery, cache)) {
        return std::to_string(delivery.requestsQueued) + " requests queued, bound " +
               std::to_string(RequestsQueuedBound(delivery, cache)) + Figures(delivery, cache);
    }
    return std::string();
}

std::string PausesBeyondBound(uint64_t pausedMs, uint64_t drops) {
    if (pausedMs <= PausedBound(drops)) return std::string();
    return "the worker paused " + std::to_string(pausedMs) + " ms, bound " +
           std::to_string(PausedBound(drops)) + " (" + std::to_string(drops) +
           " dropped connections or restart bursts)";
}

}  // namespace fuzz
}  // namespace velto

namespace velto {
namespace fuzz {

// Weighs the largest single message, not a whole delivery: 108 bytes and 3 tracks allow 54 + 6 +
// 16 = 76 waiting requests.
std::string HeldBeyondBound(uint64_t held, uint64_t largestMessage, const CacheSize& cache) {
    const uint64_t bound = RequestsHeldBound(largestMessage, cache);
    if (held <= bound) return std::string();
    return std::to_string(held) + " requests waiting at once, bound " + std::to_string(bound) +
           " (the largest message or reply " + std::to_string(largestMessage) +
           " bytes; caches of " + std::to_string(cache.tracks) + " tracks)";
}

}  // namespace fuzz
}  // namespace velto
