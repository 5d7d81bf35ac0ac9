// What the benchmarks share: the sizes they run at, records made to order, the tracks with
// their protected members reachable, and readings of the process's memory.
//
// VELTO_BENCH_SHORT=1 runs every benchmark at its smallest size only (the check that they
// still run); VELTO_BENCH_MAX_N caps the sizes and VELTO_BENCH_ITERATIONS sets the iterations of
// the end-to-end runs (to measure an older, slower build on what it can finish).
#ifndef VELTO_BENCH_BENCH_SUPPORT_H
#define VELTO_BENCH_BENCH_SUPPORT_H

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <velto/mdb/recording.h>
#include <velto/mdb/track.h>

#include "mdb/device/device_track.h"

namespace velto {
namespace bench {

inline bool ShortMode() {
    const char* value = getenv("VELTO_BENCH_SHORT");
    return value != nullptr && value[0] != 0 && value[0] != '0';
}

inline int64_t MaxSize() {
    const char* value = getenv("VELTO_BENCH_MAX_N");
    if (value == nullptr || value[0] == 0) return INT64_MAX;
    return atoll(value);
}

// The iterations of a benchmark that runs a fixed number of times: `normal`, 1 in short mode,
// or VELTO_BENCH_ITERATIONS when set.
inline int64_t FixedIterations(int64_t normal) {
    if (ShortMode()) return 1;
    const char* value = getenv("VELTO_BENCH_ITERATIONS");
    if (value != nullptr && atoll(value) > 0) return atoll(value);
    return normal;
}

// Registers the sizes 1k, 10k, 100k and 1M (only 1k in short mode, none above the cap).
inline void RecordCounts(benchmark::internal::Benchmark* b) {
    const int64_t sizes[] = {1000, 10000, 100000, 1000000};
    for (int64_t n : sizes) {
        if (n > MaxSize()) continue;
        b->Arg(n);
        if (ShortMode()) break;
    }
}

// glibc hands arrays above a threshold that it moves between 128 KB and 32 MB back to the
// system when they are freed, so that each new one is page-faulted in afresh: a step in the
// costs between 100k records (4 MB arrays) and 1M (40 MB) that is no part of the library.
// The benchmarks of single operations pin it, so that arrays of every size are recycled alike;
// those of whole loads and of memory keep the allocator as it is.
inline bool PinAllocatorThresholds() {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}

// A small deterministic generator, the same on every run.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

private:
    uint64_t state_;
};

// Clip k of a track in begin order: one minute each, back to back.
inline mdb::Recording Clip(uint32_t k) {
    mdb::Recording recording;
    recording.id = k + 1;
    recording.begin = mdb::DateTime(700000000u + k * 60u);
    recording.end = mdb::DateTime(700000000u + k * 60u + 60u);
    recording.flags = 0x10000000u;
    recording.encoding = 4;
    return recording;
}

// The orders in which a device can send a track's clips.
enum class Order { kBegin, kReverse, kRandom };

inline std::vector<uint32_t> ClipOrder(uint32_t n, Order order) {
    std::vector<uint32_t> indexes(n);
    for (uint32_t k = 0; k < n; ++k) indexes[k] = k;
    if (order == Order::kReverse) std::reverse(indexes.begin(), indexes.end());
    if (order == Order::kRandom) {
        Random random(n);
        for (uint32_t k = n; k > 1; --k) std::swap(indexes[k - 1], indexes[random.Below(k)]);
    }
    return indexes;
}

// A cache track whose change marks the benchmarks can clear.
class CacheTrack : public mdb::Track {
public:
    using mdb::Track::ResetModified;
};

// The process's resident size and its peak so far, in bytes (0 where it cannot be read).
struct MemoryUse {
    uint64_t resident = 0;
    uint64_t peak = 0;
};

inline MemoryUse ReadMemoryUse() {
    MemoryUse use;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const uint64_t kib = strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        if (line.compare(0, 6, "VmRSS:") == 0) use.resident = kib * 1024;
        if (line.compare(0, 6, "VmHWM:") == 0) use.peak = kib * 1024;
    }
    return use;
}

// The value below which `fraction` of the sorted samples lie.
inline double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

}  // namespace bench
}  // namespace velto

#endif  // VELTO_BENCH_BENCH_SUPPORT_H
