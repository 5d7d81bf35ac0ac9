// Memory: the resident size that 1M recordings take, held by the device tracks and by the
// attached caches, in bytes per recording beside sizeof(Recording). Run each case in a process
// of its own (--benchmark_filter), since freed memory is not always handed back.
#include "bench/bench_support.h"
#include "bench/sim_host.h"

namespace velto {
namespace bench {
namespace {

const std::chrono::seconds kLoadTimeout(900);

void BM_ResidentPerRecording(benchmark::State& state) {
    const size_t copies = static_cast<size_t>(state.range(0));
    const uint32_t tracks = ShortMode() ? 4 : 100;
    const uint32_t clips = ShortMode() ? 1000 : 10000;
    const double recordings = static_cast<double>(tracks) * clips;
    for (auto _ : state) {
        sim::InprocSimDevice device("bench-memory", PartitionScenario(tracks, clips));
        const MemoryUse before = ReadMemoryUse();
        Caches caches;
        caches.Attach(device.Address(), device.hwVersion(), copies, tracks, static_cast<int>(clips),
                      0);
        if (!caches.WaitLoaded(kLoadTimeout)) {
            state.SkipWithError("the caches did not load");
            break;
        }
        const MemoryUse after = ReadMemoryUse();
        state.counters["resident_bytes_per_recording"] =
            static_cast<double>(after.resident - before.resident) / recordings;
        state.counters["peak_bytes_per_recording"] =
            static_cast<double>(after.peak - before.resident) / recordings;
        state.counters["sizeof_recording"] = sizeof(mdb::Recording);
        state.counters["recordings"] = recordings;
        caches.Release();
    }
}

BENCHMARK(BM_ResidentPerRecording)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace velto
