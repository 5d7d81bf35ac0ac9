// The latency of one recording-changed message on a track of 100,000 clips: from the device
// sending it until the host's ContentModified returns, as the median and 99th percentile.
#include <vector>

#include "bench/bench_support.h"
#include "bench/sim_host.h"
#include "sim/device_model.h"
#include "sim/message_payloads.h"
#include "sim/opcodes.h"

namespace velto {
namespace bench {
namespace {

const std::chrono::seconds kLoadTimeout(600);
const std::chrono::seconds kMessageTimeout(60);

void BM_RecordingChangedLatency(benchmark::State& state) {
    const uint32_t clips = ShortMode() ? 1000 : 100000;
    sim::InprocSimDevice device("bench-latency", PartitionScenario(1, clips));
    sim::SimTrack track;
    device->FindTrack(1, &track);

    Caches caches;
    caches.Attach(device.Address(), device.hwVersion(), 1, 1, static_cast<int>(clips), 0);
    if (!caches.WaitLoaded(kLoadTimeout)) {
        state.SkipWithError("the track did not load");
        return;
    }
    LoadWatcher& watcher = *caches.watchers.front();

    Random random(clips);
    uint32_t sent = 0;
    // Sends a changed end for a clip picked at random; the message reaches the library only once
    // it has subscribed, which follows the last reply.
    auto send = [&]() {
        sim::SimClip clip = track.clips[random.Below(clips)];
        clip.end += 1000 * (1 + (++sent % 2));
        device->SendMessage(sim::kMsgRecordingChanged, 1,
                            sim::EncodeRecordingChangedMessage(sim::DeviceModel::FileInfoOf(clip)));
    };
    Clock::time_point returned;
    bool subscribed = false;
    for (int attempt = 0; attempt < 100 && !subscribed; ++attempt) {
        const uint64_t calls = watcher.Calls();
        send();
        subscribed = watcher.WaitCalls(calls, std::chrono::seconds(1), &returned);
    }
    if (!subscribed) {
        state.SkipWithError("no message reached the host");
        return;
    }

    std::vector<double> samples;
    for (auto _ : state) {
        const uint64_t calls = watcher.Calls();
        const Clock::time_point start = Clock::now();
        send();
        if (!watcher.WaitCalls(calls, kMessageTimeout, &returned)) {
            state.SkipWithError("a message did not reach the host");
            break;
        }
        const double seconds = std::chrono::duration<double>(returned - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    state.counters["median_us"] = Percentile(samples, 0.5) * 1e6;
    state.counters["p99_us"] = Percentile(samples, 0.99) * 1e6;
    state.counters["clips"] = clips;
    caches.Release();
}

BENCHMARK(BM_RecordingChangedLatency)
    ->Iterations(ShortMode() ? 20 : FixedIterations(500))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
}  // namespace velto
