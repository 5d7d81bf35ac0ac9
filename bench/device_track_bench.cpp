// Inserting a track's recordings into a device track, in begin order (as devices send them),
// in reverse order and in random order, until the list reads in begin order. Each iteration
// fills a new track; the recordings are made beforehand and the track is freed outside the
// timing.
//
// A burst of recording-changed messages for one track of n recordings, as one drain of the
// worker handles them: per message the lookup of the recording by identifier that decides how
// the change is held, and the merge; then the marks reset once, as when the caches have the
// changes.
#include <memory>
#include <vector>

#include "bench/bench_support.h"

namespace velto {
namespace bench {
namespace {

const bool allocatorPinned = PinAllocatorThresholds();

void InsertRecordings(benchmark::State& state, Order order) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<uint32_t> indexes = ClipOrder(n, order);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<mdb::DeviceTrack> track(new mdb::DeviceTrack(1, NULL));
        std::vector<mdb::Recording*> recordings(n);
        for (uint32_t k = 0; k < n; ++k) recordings[k] = new mdb::Recording(Clip(indexes[k]));
        state.ResumeTiming();

        for (mdb::Recording* recording : recordings) track->InsertRecording(recording);
        // Reading the list puts every recording in its place.
        benchmark::DoNotOptimize(track->Recordings().front());

        state.PauseTiming();
        track.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_RecordingChangeBurst(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const uint32_t messages = static_cast<uint32_t>(state.range(1));
    std::unique_ptr<mdb::DeviceTrack> track(new mdb::DeviceTrack(1, NULL));
    for (uint32_t k = 0; k < n; ++k) track->InsertRecording(new mdb::Recording(Clip(k)));
    track->ResetModified();
    // Recordings growing longer: each change names a recording anywhere in the track.
    Random random(7);
    std::vector<mdb::Recording> changes;
    for (uint32_t m = 0; m < messages; ++m) {
        mdb::Recording change = Clip(random.Below(n));
        change.end = mdb::DateTime(static_cast<ULONG>(change.end.seconds) + 1 + m % 30);
        changes.push_back(change);
    }
    const uint64_t visitsBefore = mdb::RecordingStore::LookupVisits();
    for (auto _ : state) {
        for (const mdb::Recording& change : changes) {
            benchmark::DoNotOptimize(track->FindRecording(change.id));
            mdb::Recording merged = change;
            benchmark::DoNotOptimize(track->MergeRecording(merged));
        }
        track->ResetModified();
    }
    state.counters["visits_per_message"] =
        static_cast<double>(mdb::RecordingStore::LookupVisits() - visitsBefore) /
        static_cast<double>(state.iterations() * messages);
    state.SetItemsProcessed(state.iterations() * messages);
}

void BM_InsertRecording_BeginOrder(benchmark::State& state) {
    InsertRecordings(state, Order::kBegin);
}
void BM_InsertRecording_ReverseOrder(benchmark::State& state) {
    InsertRecordings(state, Order::kReverse);
}
void BM_InsertRecording_RandomOrder(benchmark::State& state) {
    InsertRecordings(state, Order::kRandom);
}

BENCHMARK(BM_InsertRecording_BeginOrder)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRecording_ReverseOrder)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRecording_RandomOrder)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingChangeBurst)
    ->Args({1000, 100})
    ->Args({100000, 10000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace velto
