// The reply decoders, each reached through a real worker that asks for what it decodes.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/sim_answers.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"
#include "sim/message_payloads.h"
#include "sim/opcodes.h"

namespace velto {
namespace fuzz {

namespace {

// Answers the requests of `opcode`, in order, with the parts of an input while parts remain.
class ChunkReplies {
public:
    ChunkReplies(uint32_t opcode, std::vector<Bytes> chunks)
        : opcode_(opcode), chunks_(std::move(chunks)) {}

    WorkerFixture::Script Script() {
        return [this](const testing::ScriptedRequest& request, server::DeviceReply* reply) {
            if (request.opcode != opcode_ || done()) return false;
            *reply = GoodReply(request, chunks_[next_++]);
            return true;
        };
    }
    bool done() const { return next_ >= chunks_.size(); }
    size_t used() const { return next_; }

private:
    const uint32_t opcode_;
    const std::vector<Bytes> chunks_;
    size_t next_ = 0;
};

// A whole input answers the first request of `opcode`; the built-in device answers the rest.
int WholeInputReply(sim::DeviceKind kind, uint32_t opcode, const uint8_t* data, size_t size) {
    WorkerFixture fixture(kind);
    ChunkReplies replies(opcode, {Bytes(data, data + size)});
    fixture.Pump(replies.Script());
    return 0;
}

// The parts of an input answer the requests of `opcode`; while parts remain once the worker is
// idle, `more` (given the round) makes it ask again.
template <typename More>
int ChunkedReplies(sim::DeviceKind kind, uint32_t opcode, const uint8_t* data, size_t size,
                   More more) {
    WorkerFixture fixture(kind);
    ChunkReplies replies(opcode, SplitChunks(data, size));
    fixture.Pump(replies.Script());
    // Each round either uses a part or tries the next track; a few rounds per part at most.
    const size_t rounds = 4 * SplitChunks(data, size).size();
    for (size_t round = 0; round < rounds && !replies.done() && fixture.RepliesLeft(); ++round) {
        more(fixture, round);
        fixture.Pump(replies.Script());
    }
    return 0;
}

void NothingMore(WorkerFixture&, size_t) {}

}  // namespace

int FuzzReplyPartitionList(const uint8_t* data, size_t size) {
    return WholeInputReply(sim::DeviceKind::kPartition, sim::kOpPartitionList, data, size);
}

int FuzzReplyPartitionDetails(const uint8_t* data, size_t size) {
    return ChunkedReplies(sim::DeviceKind::kPartition, sim::kOpPartitionDetails, data, size,
                          NothingMore);
}

int FuzzReplyTrackList(const uint8_t* data, size_t size) {
    return WholeInputReply(sim::DeviceKind::kTrackList, sim::kOpTrackList, data, size);
}

int FuzzReplyRecordingTable(const uint8_t* data, size_t size) {
    return WholeInputReply(sim::DeviceKind::kRecorder, sim::kOpRecorderQuery, data, size);
}

int FuzzReplyFileInfo(const uint8_t* data, size_t size) {
    return ChunkedReplies(sim::DeviceKind::kTrackList, sim::kOpFileInfo, data, size,
                          [](WorkerFixture& fixture, size_t round) {
                              const std::vector<uint32_t> numbers = fixture.TrackNumbers();
                              const uint32_t number = numbers[round % numbers.size()];
                              fixture.Inject(sim::kMsgTrackReload, static_cast<uint16_t>(number),
                                             Bytes());
                          });
}

int FuzzReplyTimeline(const uint8_t* data, size_t size) {
    return ChunkedReplies(sim::DeviceKind::kRecorder, sim::kOpRecorderTimeline, data, size,
                          NothingMore);
}

int FuzzReplyEventTable(const uint8_t* data, size_t size) {
    return ChunkedReplies(
        sim::DeviceKind::kRecorder, sim::kOpRecorderEvents, data, size,
        [](WorkerFixture& fixture, size_t round) {
            // A change over the first clip of a recording: its events are asked for again.
            const std::vector<sim::SimTrack>& tracks = fixture.model().scenario().tracks;
            const sim::SimTrack& track = tracks[round % tracks.size()];
            if (track.clips.empty()) return;
            sim::RecorderChangeNotice notice;
            sim::RecorderChange change;
            change.recordingId = track.number;
            change.begin = track.clips.front().begin;
            change.end = track.clips.front().end;
            notice.changes.push_back(change);
            fixture.Inject(sim::kMsgRecorderChanged, 0, sim::EncodeRecorderChangeNotice(notice));
        });
}

}  // namespace fuzz
}  // namespace velto
