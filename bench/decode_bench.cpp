// Decoding a file information reply of n records from its payload into a device track, in
// bytes per second, beside a plain copy of the same bytes and beside the allocations that the
// track's records need in any case.
#include <string.h>

#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "framework/velto_streams.h"
#include "mdb/device/file_info_records.h"

namespace velto {
namespace bench {
namespace {

const bool allocatorPinned = PinAllocatorThresholds();

const int kRecordBytes = 16;

void PutLong(std::vector<unsigned char>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back((value >> shift) & 0xFF);
}

// n records in begin order, as a device sends them.
std::vector<unsigned char> FileInfoPayload(uint32_t n) {
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(n) * kRecordBytes);
    for (uint32_t k = 0; k < n; ++k) {
        const mdb::Recording clip = Clip(k);
        PutLong(bytes, clip.begin.seconds);
        PutLong(bytes, clip.end.seconds);
        PutLong(bytes, clip.flags);
        PutLong(bytes, clip.id);
    }
    return bytes;
}

void BM_DecodeFileInfo(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<unsigned char> bytes = FileInfoPayload(n);
    VeltoInputStream payload;
    for (auto _ : state) {
        state.PauseTiming();
        payload.assign(bytes.data(), static_cast<int>(bytes.size()));
        std::unique_ptr<mdb::DeviceTrack> track(new mdb::DeviceTrack(1, NULL));
        state.ResumeTiming();

        benchmark::DoNotOptimize(mdb::ReadFileInfoRecords(*track, payload));
        benchmark::DoNotOptimize(track->Recordings().front());

        state.PauseTiming();
        track.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_CopyFileInfoBytes(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<unsigned char> bytes = FileInfoPayload(n);
    std::vector<unsigned char> copy(bytes.size());
    for (auto _ : state) {
        memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations() * n);
}

// What a device track must hold for n recordings whatever the decoding: a list node per
// recording holding it (from a node pool as the track's). The floor under BM_DecodeFileInfo.
void BM_RecordObjectsInAList(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<mdb::NodePool> pool(new mdb::NodePool);
        std::unique_ptr<mdb::RecordingStore::Nodes> list(
            new mdb::RecordingStore::Nodes(mdb::PoolAllocator<mdb::Recording>(pool.get())));
        for (uint32_t k = 0; k < n; ++k) list->push_back(Clip(k));
        benchmark::DoNotOptimize(&list->back());

        state.PauseTiming();
        list.reset();
        pool.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * kRecordBytes);
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_DecodeFileInfo)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordObjectsInAList)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFileInfoBytes)->Apply(RecordCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace velto
