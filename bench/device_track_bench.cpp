// Inserting a track's recordings into a device track, in begin order (as devices send them),
// in reverse order and in random order, until the list reads in begin order. Each iteration
// fills a new track; the recordings are made beforehand and the track is freed outside the
// timing.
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

}  // namespace
}  // namespace bench
}  // namespace velto
