// Merging a device track into a cache track: the marked recordings of a newly loaded track
// (UpdateTo, mode 0) into an empty cache track and into one that already holds them, and the
// full copy (CopyTo, mode 2) that replaces a cache track's records.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_support.h"

namespace velto {
namespace bench {
namespace {

const bool allocatorPinned = PinAllocatorThresholds();

// A device track of n marked recordings in begin order, made once per size.
mdb::DeviceTrack& LoadedTrack(uint32_t n) {
    static std::map<uint32_t, std::unique_ptr<mdb::DeviceTrack>> tracks;
    std::unique_ptr<mdb::DeviceTrack>& track = tracks[n];
    if (!track) {
        track.reset(new mdb::DeviceTrack(1, NULL));
        for (uint32_t k = 0; k < n; ++k) track->InsertRecording(new mdb::Recording(Clip(k)));
        benchmark::DoNotOptimize(track->RecordingListSize());
    }
    return *track;
}

void BM_UpdateTo_EmptyCache(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    mdb::DeviceTrack& device = LoadedTrack(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CacheTrack> cache(new CacheTrack);
        state.ResumeTiming();

        device.UpdateTo(*cache);

        state.PauseTiming();
        benchmark::DoNotOptimize(cache->GetRecordingCount());
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_UpdateTo_FullCache(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    mdb::DeviceTrack& device = LoadedTrack(n);
    CacheTrack cache;
    device.CopyTo(cache);
    for (auto _ : state) {
        state.PauseTiming();
        cache.ResetModified();
        state.ResumeTiming();

        device.UpdateTo(cache);
        benchmark::DoNotOptimize(cache.GetRecordings());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_CopyTo(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    mdb::DeviceTrack& device = LoadedTrack(n);
    CacheTrack cache;
    device.CopyTo(cache);
    for (auto _ : state) {
        device.CopyTo(cache);
        benchmark::DoNotOptimize(cache.GetRecordings());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The bound UpdateTo into an empty cache is measured against: a memcpy of the same n records
// into an array already in use.
void BM_MemcpyRecordings(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<mdb::Recording> source(n);
    std::vector<mdb::Recording> copy(n);
    for (size_t k = 0; k < n; ++k) source[k] = Clip(static_cast<uint32_t>(k));
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(copy.data()), source.data(), n * sizeof(mdb::Recording));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

BENCHMARK(BM_UpdateTo_EmptyCache)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateTo_FullCache)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTo)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRecordings)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace velto
