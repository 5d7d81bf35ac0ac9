// Bursts of device messages, each queued many times over before the worker may take one, as a
// device floods its client; the work meter weighs what every burst made the worker do.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/message_choice.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"
#include "sim/file_info_payloads.h"
#include "sim/message_payloads.h"
#include "sim/opcodes.h"
#include "sim/sim_time.h"

namespace velto {
namespace fuzz {

namespace {

// The bytes one input may deliver in all: a flood of a megabyte.
const size_t kFloodBytes = 1 << 20;

// A change notice of many entries, built from one described entry: the recording (a track of
// the device or a text of the input), a clip of that track whose span each entry moves on by a
// step, and the state text.
Bytes RepeatedNotice(ByteSource& in, const sim::DeviceModel& model, size_t budget) {
    const std::vector<sim::SimTrack>& tracks = model.scenario().tracks;
    const uint16_t entries = in.U16();
    const uint8_t which = in.Byte();
    const uint8_t step = in.Byte();
    const Bytes state = in.ShortRun();
    sim::RecorderChangeNotice notice;
    notice.changes.clear();
    const sim::SimTrack& track = tracks[which % tracks.size()];
    sim::RecorderChange change;
    change.recordingId = (which & 0x80) != 0 ? which : track.number;
    change.state.assign(state.begin(), state.end());
    if (!track.clips.empty()) {
        const sim::SimClip& clip = track.clips[(which >> 3) % track.clips.size()];
        change.begin = clip.begin;
        change.end = clip.end;
    }
    // About 60 bytes an entry: as many as the budget holds.
    const size_t most = std::min<size_t>(entries, budget / 60 + 1);
    for (size_t i = 0; i < most; ++i) {
        notice.changes.push_back(change);
        change.end += static_cast<sim::SimTime>(step) * 1000;
    }
    return sim::EncodeRecorderChangeNotice(notice);
}

}  // namespace

int FuzzMessageFlood(const uint8_t* data, size_t size) {
    ByteSource in(data, size);
    const uint8_t setup = in.Byte();
    const sim::DeviceKind kind = DeviceKindOf(setup);
    WorkerFixture fixture(kind, (setup & 4) == 0);
    fixture.PumpModel();
    const std::vector<uint32_t> numbers = fixture.TrackNumbers();
    const sim::DeviceModel& model = fixture.model();
    const WorkerFixture::Script replies = fixture.RepliesFrom(in);
    size_t budget = kFloodBytes;
    while (!in.empty() && fixture.RepliesLeft() && budget > 0) {
        // Selector, number, payload, then how many copies the burst holds.
        const uint8_t selector = in.Byte();
        const uint32_t opcode = MessageOpcodeOf(in, selector);
        const uint16_t number = (selector & 0x80) != 0
                                    ? in.U16()
                                    : static_cast<uint16_t>(numbers[in.Byte() % numbers.size()]);
        Bytes payload;
        if (opcode == sim::kMsgRecorderChanged && (selector & 0x40) == 0) {
            payload = RepeatedNotice(in, model, budget);
        } else if (opcode == sim::kMsgRecordingChanged && (selector & 0x40) == 0) {
            payload = in.Take(sim::kFileInfoRecordSize);
        } else {
            payload = in.ShortRun();
        }
        const size_t each = payload.size() + 1;
        const size_t copies = std::max<size_t>(1, std::min<size_t>(1u + in.U16(), budget / each));
        budget -= std::min(budget, copies * each);
        fixture.Flood(opcode, number, payload, copies);
        fixture.Pump(replies);
    }
    return 0;
}

}  // namespace fuzz
}  // namespace velto
