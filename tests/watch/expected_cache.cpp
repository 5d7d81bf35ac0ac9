/*
 * Works out from a simulated scenario what the watch tool should report, without running the
 * library under test. ExpectedCache walks the tracks and picks the rules by device kind: partition
 * and track-list devices share FileInfoTrack and then get their name, line and, for track lists,
 * address, while recorders go through RecorderTrack. Both paths put the clips in begin order
 * first, since the expected lists are ordered and the recorder's event window depends on that
 * order.
 */
#include "watch/expected_cache.h"

#include <ctype.h>

#include <algorithm>

#include "sim/file_info_payloads.h"
#include "sim/partition_payloads.h"
#include "sim/sim_time.h"
#include "sim/table_payloads.h"

namespace watchtest {

namespace {

using velto::sim::DeviceKind;
using velto::sim::SimClip;
using velto::sim::SimEvent;
using velto::sim::SimTime;
using velto::sim::SimTrack;

// Integer division drops the milliseconds instead of rounding: 12,999 ms becomes 12,000 ms.
std::string WholeSeconds(SimTime time) {
    SimTime seconds = time / velto::sim::kMillisPerSecond;
    return velto::sim::FormatIsoTime(seconds * velto::sim::kMillisPerSecond);
}

unsigned int PartitionEncoding(uint8_t code) {
    if (code == velto::sim::kPartitionEncodingMpeg2) return 1;
    if (code == velto::sim::kPartitionEncodingMpeg4) return 4;
    return 0;
}

// The first four letters match in either case and the digit has to be the fifth character: "MPEG4"
// gives 4, but "MPEG-4" gives 0. Audio adds 0x400 on its own, so "mpeg4" with audio is 0x404 and
// an unknown codec with audio is 0x400.
unsigned int RecorderEncoding(const SimTrack& track) {
    unsigned int encoding = 0;
    const std::string& codec = track.codec;
    if (codec.size() >= 5) {
        std::string head;
        for (size_t i = 0; i < 4; ++i) {
            // tolower is undefined for negative values other than EOF, which a plain char above
            // 127 may be, hence the cast.
            head.push_back(static_cast<char>(tolower(static_cast<unsigned char>(codec[i]))));
        }
        if (head == "mpeg" && codec[4] == '2') encoding = 1;
        if (head == "mpeg" && codec[4] == '4') encoding = 4;
    }
    if (!track.audio.empty()) encoding |= 0x400;
    return encoding;
}

// Codes outside the table become 65535, the type for other events.
unsigned int EventType(uint32_t code) {
    switch (code) {
        case 448:
            return 1;
        case 451:
            return 2;
        case 2342:
            return 3;
        case 450:
            return 4;
    }
    return 65535;
}

// Takes a copy, so the scenario keeps its own order. The sort is stable: clips with the same begin
// stay as the scenario lists them.
std::vector<SimClip> InBeginOrder(std::vector<SimClip> clips) {
    std::stable_sort(clips.begin(), clips.end(),
                     [](const SimClip& a, const SimClip& b) { return a.begin < b.begin; });
    return clips;
}

// Leaves name, address and line for the caller to set, because the device kinds differ in these.
ExpectedTrack FileInfoTrack(const SimTrack& track, unsigned int encoding) {
    ExpectedTrack expected;
    expected.number = track.number;
    expected.encoding = encoding;
    for (const SimClip& clip : InBeginOrder(track.clips)) {
        ExpectedRecording recording;
        recording.libraryId = clip.id == velto::sim::kNoClipId;
        recording.id = clip.id;
        recording.begin = WholeSeconds(clip.begin);
        recording.end = WholeSeconds(clip.end);
        recording.encoding = encoding;
        recording.flags = velto::sim::FlagWordWithUtcOffset(clip.flags, clip.utcOffset);
        recording.utcOffset = clip.utcOffset;
        expected.recordings.push_back(recording);
    }
    return expected;
}

ExpectedTrack RecorderTrack(const SimTrack& track) {
    ExpectedTrack expected;
    expected.number = track.number;
    expected.encoding = RecorderEncoding(track);
    // The limit of 63 covers site, slash and camera together, so a long site can push the camera
    // out of the name.
    expected.name = (track.site + "/" + track.camera).substr(0, 63);
    expected.address = velto::sim::DottedAddress(track.address);
    expected.line = track.line;
    std::vector<SimClip> clips = InBeginOrder(track.clips);
    for (const SimClip& clip : clips) {
        ExpectedRecording recording;
        // The id stays 0 here; libraryId tells the comparison not to rely on it.
        recording.libraryId = true;
        recording.begin = velto::sim::FormatIsoTime(clip.begin);
        recording.end = velto::sim::FormatIsoTime(clip.end);
        recording.encoding = expected.encoding;
        expected.recordings.push_back(recording);
    }
    if (clips.empty()) return expected;
    SimTime from = clips.front().begin;
    // This is the end of the clip that begins last, which need not be the latest end: clips 0..100
    // and 10..50 give 50.
    SimTime to = clips.back().end;
    bool any = false;
    SimTime last = 0;
    for (const SimEvent& event : track.events) {
        if (event.time < from || event.time > to) continue;
        // Keeps times strictly rising: 5, 5, 3, 8 inside the window leave 5 and 8. The flag lets
        // the first event through whatever its time, as last has no meaning until then.
        if (any && event.time <= last) continue;
        any = true;
        last = event.time;
        expected.events.push_back({velto::sim::FormatIsoTime(event.time), EventType(event.code)});
    }
    return expected;
}

}  // namespace

std::vector<ExpectedTrack> ExpectedCache(const velto::sim::Scenario& scenario) {
    std::vector<ExpectedTrack> tracks;
    for (const SimTrack& track : scenario.tracks) {
        switch (scenario.kind) {
            case DeviceKind::kPartition: {
                // The break leaves the switch, so an empty partition adds no track at all.
                if (track.size == 0) break;
                ExpectedTrack expected =
                    FileInfoTrack(track, PartitionEncoding(track.encodingCode));
                expected.name = track.name;
                expected.line = track.number & 0xFFFF;
                tracks.push_back(expected);
                break;
            }
            case DeviceKind::kTrackList: {
                ExpectedTrack expected = FileInfoTrack(track, 4);
                expected.name = track.name;
                expected.address = velto::sim::DottedAddress(track.address);
                expected.line = track.line;
                tracks.push_back(expected);
                break;
            }
            case DeviceKind::kRecorder:
                tracks.push_back(RecorderTrack(track));
                break;
        }
    }
    return tracks;
}

}  // namespace watchtest
