#include "platform/velto/backoff_jitter.h"

#include <atomic>
#include <chrono>

namespace velto {
namespace client {

namespace {

std::atomic<JitterSource> replacement(nullptr);

// A 32-bit mix with full avalanche: consecutive counter values give unrelated outputs.
uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Seeded from the clocks and an address, so that processes started together draw apart.
uint32_t Seed() {
    static const int anchor = 0;
    const uint64_t steady =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t wall =
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    const uint64_t where = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&anchor));
    const uint64_t all = steady ^ (wall * 0x9E3779B97F4A7C15ull) ^ (where << 7);
    return Mix(static_cast<uint32_t>(all) ^ Mix(static_cast<uint32_t>(all >> 32)));
}

// Lock-free: a shared counter stepped by the golden ratio, mixed per draw.
uint32_t Draw() {
    static std::atomic<uint32_t> counter(Seed());
    return Mix(counter.fetch_add(0x9E3779B9u, std::memory_order_relaxed));
}

}  // namespace

uint32_t JitteredWait(uint32_t step) {
    const uint32_t least = step - step / 2;
    const JitterSource source = replacement.load(std::memory_order_acquire);
    uint32_t wait;
    if (source != nullptr) {
        wait = source(step);
    } else {
        const uint32_t span = step / 2;  // least + span == step
        wait = least +
               (span == 0
                    ? 0
                    : static_cast<uint32_t>((static_cast<uint64_t>(Draw()) * (span + 1ull)) >> 32));
    }
    if (wait < least) return least;
    if (wait > step) return step;
    return wait;
}

void SetJitterSource(JitterSource source) { replacement.store(source, std::memory_order_release); }

}  // namespace client
}  // namespace velto
