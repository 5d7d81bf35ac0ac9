// The cache's time queries against the full copy of a track, side by side: one hour of a track
// of one-minute clips (60 recordings copied out) at 10,000 and at 1,000,000 clips, and the
// track's full copy (FindTrack) at the same sizes. Also what the first query after a change
// pays: the track's time index built anew.
//
// The cache is a real MediaDatabase attached to an address nobody serves, whose one track is
// merged in as the worker would merge it (under the cache lock).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <velto/mdb/media_database.h>
#include <velto/mdb/time_query.h>

#include "bench/bench_support.h"
#include "framework/lock.h"
#include "mdb/device/media_database_attachment.h"

namespace velto {
namespace bench {
namespace {

const bool allocatorPinned = PinAllocatorThresholds();

// A media database whose merge operations the benchmark calls itself.
class BenchDatabase : public mdb::MediaDatabase {
public:
    explicit BenchDatabase(const std::string& address) : mdb::MediaDatabase(NULL, address.c_str()) {
        LONG every = -1;
        Attach(false, &every, 1);
    }
    void Merge(mdb::DeviceTrack* track) {
        mdb::HeldAttachment current(this);
        ScopedLock lock(current->CacheLock());
        CreateTrack(track);
        UpdateTrack(track, 0);
    }
    void DropTimeIndex() {
        mdb::HeldAttachment current(this);
        ScopedLock lock(current->CacheLock());
        current->Index().TrackChanged(1);
    }
};

// A cache holding track 1 with n one-minute clips back to back, made once per size.
BenchDatabase& CacheOf(uint32_t n) {
    static std::map<uint32_t, std::unique_ptr<BenchDatabase>> caches;
    std::unique_ptr<BenchDatabase>& cache = caches[n];
    if (!cache) {
        mdb::DeviceTrack track(1, NULL);
        for (uint32_t k = 0; k < n; ++k) track.InsertRecording(new mdb::Recording(Clip(k)));
        benchmark::DoNotOptimize(track.RecordingListSize());
        // A loopback port nobody listens on: the worker only fails to connect, now and then.
        cache.reset(new BenchDatabase("127.0.0.1:9"));
        cache->Merge(&track);
    }
    return *cache;
}

// One hour in the middle of the track.
void HourInTheMiddle(uint32_t n, mdb::DateTime* from, mdb::DateTime* to) {
    const mdb::Recording middle = Clip(n / 2);
    *from = middle.begin;
    *to = mdb::DateTime(middle.begin.seconds + 3600);
}

void BM_RecordingsOfAnHour(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    BenchDatabase& cache = CacheOf(n);
    mdb::DateTime from, to;
    HourInTheMiddle(n, &from, &to);
    std::vector<mdb::Recording> out(128);
    if (cache.GetRecordingsIn(1, from, to, out.data(), 128) != 60) {
        state.SkipWithError("the hour does not hold 60 clips");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.GetRecordingsIn(1, from, to, out.data(), 128));
    }
    state.SetItemsProcessed(state.iterations() * 60);
}

void BM_GapsOfAnHour(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    BenchDatabase& cache = CacheOf(n);
    mdb::DateTime from, to;
    HourInTheMiddle(n, &from, &to);
    mdb::TimeSpan gaps[8];
    mdb::Coverage coverage;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.GetGaps(1, from, to, 1000, gaps, 8, &coverage));
    }
}

void BM_RecordingsAtAMoment(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    BenchDatabase& cache = CacheOf(n);
    mdb::DateTime from, to;
    HourInTheMiddle(n, &from, &to);
    mdb::RecordingsAt at;
    for (auto _ : state) benchmark::DoNotOptimize(cache.FindRecordingsAt(1, from, at));
}

// The full copy a host makes without the queries.
void BM_FullCopyOfTheTrack(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    BenchDatabase& cache = CacheOf(n);
    for (auto _ : state) {
        mdb::Track copy;
        cache.FindTrack(1, copy);
        benchmark::DoNotOptimize(copy.GetRecordings());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The first query after the track changed: the index built anew, then the hour.
void BM_FirstQueryAfterAChange(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    BenchDatabase& cache = CacheOf(n);
    mdb::DateTime from, to;
    HourInTheMiddle(n, &from, &to);
    std::vector<mdb::Recording> out(128);
    for (auto _ : state) {
        state.PauseTiming();
        cache.DropTimeIndex();
        state.ResumeTiming();
        benchmark::DoNotOptimize(cache.GetRecordingsIn(1, from, to, out.data(), 128));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// 10,000 and 1,000,000 clips (10,000 only in short mode).
void TrackSizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000);
    if (!ShortMode() && MaxSize() >= 1000000) b->Arg(1000000);
}

BENCHMARK(BM_RecordingsOfAnHour)->Apply(TrackSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GapsOfAnHour)->Apply(TrackSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordingsAtAMoment)->Apply(TrackSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullCopyOfTheTrack)->Apply(TrackSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstQueryAfterAChange)->Apply(TrackSizes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
}  // namespace velto
