// End to end through the in-process simulated device: from creating and attaching K caches
// until every cache holds every track complete, beside copying the same records K times; and a
// recorder recording whose events arrive in pages of 256.
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sim_host.h"

namespace velto {
namespace bench {
namespace {

// The longest one iteration waits for its load, 15 minutes; running out of it ends the benchmark
// with an error.
const std::chrono::seconds kLoadTimeout(900);

// Each cache holds 64 * 10000 = 640000 records, or 4 * 1000 = 4000 in short mode; 16 caches
// together hold 10240000.
uint32_t Tracks() { return ShortMode() ? 4 : 64; }
uint32_t ClipsPerTrack() { return ShortMode() ? 1000 : 10000; }

// Built on the first call and kept for the rest of the process, so the runs with 1, 4 and 16
// caches load from the same device and none of them times its construction.
sim::InprocSimDevice& PartitionDevice() {
    static sim::InprocSimDevice device("bench-e2e-partitions",
                                       PartitionScenario(Tracks(), ClipsPerTrack()));
    return device;
}

// Seconds to give `copies` caches a copy of `tracks` arrays of `clips` recordings each.
double CopyBoundSeconds(uint32_t tracks, uint32_t clips, int64_t copies) {
    std::vector<mdb::Recording> source(clips);
    for (uint32_t k = 0; k < clips; ++k) source[k] = Clip(k);
    // The source is filled before the clock starts, but each cache's arrays are allocated and
    // freed inside the timed loop, so the bound includes that cost as well as the copying.
    const Clock::time_point start = Clock::now();
    for (int64_t c = 0; c < copies; ++c) {
        std::vector<std::unique_ptr<mdb::Recording[]>> cache(tracks);
        for (uint32_t t = 0; t < tracks; ++t) {
            cache[t].reset(new mdb::Recording[clips]);
            for (uint32_t k = 0; k < clips; ++k) cache[t][k] = source[k];
            benchmark::DoNotOptimize(cache[t].get());
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_EndToEnd_PartitionLoad(benchmark::State& state) {
    const int64_t copies = state.range(0);
    sim::InprocSimDevice& device = PartitionDevice();
    const uint32_t tracks = Tracks();
    const uint32_t clips = ClipsPerTrack();
    uint64_t copied = 0;
    for (auto _ : state) {
        Caches caches;
        const Clock::time_point start = Clock::now();
        caches.Attach(device.Address(), device.hwVersion(), static_cast<size_t>(copies), tracks,
                      static_cast<int>(clips), 0);
        const bool loaded = caches.WaitLoaded(kLoadTimeout);
        // Taken before Release, so that its cost stays out of the reported time.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Overwritten on each pass: the counter below reports the last iteration's count, not a
        // sum.
        copied = caches.CopiedRecords();
        caches.Release();
        if (!loaded) {
            state.SkipWithError("the caches did not load");
            break;
        }
    }
    double bound = CopyBoundSeconds(tracks, clips, copies);
    // Keeps the fastest of three runs, since a disturbance can only make a copy slower.
    for (int i = 0; i < 2; ++i) bound = std::min(bound, CopyBoundSeconds(tracks, clips, copies));
    state.counters["copy_bound_ms"] = bound * 1000;
    state.counters["records"] = static_cast<double>(tracks) * clips * static_cast<double>(copies);
    // What the host was handed: every ContentModified carries a full copy of the track.
    state.counters["records_handed_to_host"] = static_cast<double>(copied);
    state.SetItemsProcessed(state.iterations() * tracks * clips * copies);
}

// The argument is the number of caches. UseManualTime makes the library report what
// SetIterationTime was given rather than the time of the whole loop body, which also covers
// Release.
BENCHMARK(BM_EndToEnd_PartitionLoad)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(FixedIterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

uint32_t RecorderEvents() { return ShortMode() ? 2000 : 100000; }

sim::Scenario RecorderScenario() {
    sim::Scenario scenario;
    scenario.name = "bench recorder";
    scenario.kind = sim::DeviceKind::kRecorder;
    sim::GeneratePlan plan;
    plan.count = 1;
    plan.firstNumber = 7;
    plan.namePrefix = "Recording ";
    // The product is 756864000000, beyond 32 bits; the LL suffix makes it 64 bits wide from the
    // first factor.
    plan.start = 24LL * 365 * 86400 * 1000;
    plan.events = RecorderEvents();
    plan.eventSeconds = 300;
    // One clip every 100 events, the last one ending after the last event.
    plan.clips = plan.events / 100;
    // Each clip lasts 100 * 300 = 30000 seconds, so 1000 clips span 30000000 seconds, the same as
    // 100000 events at 300 seconds each.
    plan.clipSeconds = 100 * plan.eventSeconds;
    sim::AppendGeneratedTracks(scenario.kind, plan, &scenario.tracks);
    return scenario;
}

void BM_EndToEnd_RecorderEvents(benchmark::State& state) {
    // Made on first entry, before the loop, so that generating the events is not timed.
    static sim::InprocSimDevice device("bench-e2e-recorder", RecorderScenario());
    const int events = static_cast<int>(RecorderEvents());
    uint64_t copied = 0;
    for (auto _ : state) {
        Caches caches;
        const Clock::time_point start = Clock::now();
        caches.Attach(device.Address(), device.hwVersion(), 1, 1, 1, events);
        const bool loaded = caches.WaitLoaded(kLoadTimeout);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        copied = caches.CopiedRecords();
        caches.Release();
        if (!loaded) {
            state.SkipWithError("the recording did not load");
            break;
        }
    }
    state.counters["events"] = events;
    state.counters["records_handed_to_host"] = static_cast<double>(copied);
    state.SetItemsProcessed(state.iterations() * events);
}

BENCHMARK(BM_EndToEnd_RecorderEvents)
    ->Iterations(FixedIterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace velto
