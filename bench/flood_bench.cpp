// The worker's cost per message under floods of device messages, on a loaded device of the
// simulator's built-in scenarios (through the fuzz harness's worker fixture: the real worker,
// protocol client and in-process transport):
//   restart flood  a partition device's connection dropped, then N restart messages at once
//   reload flood   N reload messages at once for one complete track, every request answered
//   notice flood   one recorder change notice of N entries for one recording, every request
//                  answered
// Per message: the worker's time from the burst until it is idle with every request answered
// (the pauses are counted, not spent: paused_ms), and what the work meter counted: records
// copied to hosts, requests queued, the longest the request queue grew, and the heap the worker
// held once the burst was handled, before the first answer.
#include <malloc.h>
#include <stdint.h>

#include <chrono>
#include <string>

#include "bench/bench_support.h"
#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/worker_fixture.h"
#include "mdb/device/work_meter.h"
#include "sim/message_payloads.h"
#include "sim/opcodes.h"

namespace velto {
namespace bench {
namespace {

typedef std::chrono::steady_clock Clock;

size_t HeapInUse() { return mallinfo2().uordblks; }

enum class Flood { kRestart, kReload, kNotice };

fuzz::Bytes NoticeOf(const sim::SimTrack& track, int entries) {
    sim::RecorderChangeNotice notice;
    sim::RecorderChange change;
    change.recordingId = track.number;
    change.begin = track.clips.front().begin;
    change.end = track.clips.front().end;
    for (int i = 0; i < entries; ++i) {
        change.end += 60 * 1000;
        notice.changes.push_back(change);
    }
    return sim::EncodeRecorderChangeNotice(notice);
}

void RunFlood(benchmark::State& state, Flood flood) {
    const int n = static_cast<int>(state.range(0));
    const sim::DeviceKind kind = flood == Flood::kRestart  ? sim::DeviceKind::kPartition
                                 : flood == Flood::kReload ? sim::DeviceKind::kTrackList
                                                           : sim::DeviceKind::kRecorder;
    double seconds = 0;
    mdb::WorkCounts work;
    double heldBytes = 0;
    for (auto _ : state) {
        fuzz::WorkerFixture fixture(kind);
        fixture.SetReplyLimit(1 << 30);
        fixture.PumpModel();
        const uint16_t number = static_cast<uint16_t>(fixture.TrackNumbers().front());
        if (flood == Flood::kRestart) fixture.Inject(sim::kMsgConnectionDropped, 0, {});
        const fuzz::Bytes notice = flood == Flood::kNotice
                                       ? NoticeOf(fixture.model().scenario().tracks.front(), n)
                                       : fuzz::Bytes();
        mdb::ResetWorkCounts();
        const size_t heapBefore = HeapInUse();
        const Clock::time_point start = Clock::now();
        if (flood == Flood::kRestart) {
            fixture.Flood(sim::kMsgRestart, 0, {}, static_cast<size_t>(n));
        } else if (flood == Flood::kReload) {
            fixture.Flood(sim::kMsgTrackReload, number, {}, static_cast<size_t>(n));
        } else {
            fixture.Inject(sim::kMsgRecorderChanged, 0, notice);
        }
        heldBytes += static_cast<double>(HeapInUse()) - static_cast<double>(heapBefore);
        fixture.PumpModel();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
        work = mdb::ReadWorkCounts();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["us_per_message"] = seconds / iterations / n * 1e6;
    state.counters["heap_bytes_per_message"] = heldBytes / iterations / n;
    state.counters["paused_ms_per_message"] = static_cast<double>(work.pausedMs) / n;
    state.counters["records_copied_per_message"] = static_cast<double>(work.recordsCopied) / n;
    state.counters["requests_per_message"] = static_cast<double>(work.requestsQueued) / n;
    state.counters["requests_held_max"] = static_cast<double>(work.requestsHeldMax);
    state.counters["messages"] = n;
}

void BM_RestartFlood(benchmark::State& state) { RunFlood(state, Flood::kRestart); }
void BM_ReloadFlood(benchmark::State& state) { RunFlood(state, Flood::kReload); }
void BM_NoticeFlood(benchmark::State& state) { RunFlood(state, Flood::kNotice); }

// N: messages of the burst (entries of the notice). The smallest size alone in short mode.
void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10);
    if (ShortMode()) return;
    benchmark->Arg(100)->Arg(1000);
}

BENCHMARK(BM_RestartFlood)
    ->Apply(Sizes)
    ->Iterations(FixedIterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadFlood)
    ->Apply(Sizes)
    ->Iterations(FixedIterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoticeFlood)
    ->Apply(Sizes)
    ->Iterations(FixedIterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace velto
