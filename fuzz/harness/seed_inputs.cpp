/*
 * Builds the fuzz targets' starting inputs as byte strings. SeedInputs points the shared `seeds`
 * at its own list and runs the group functions in turn; they encode payloads with the simulator
 * and pass each finished input to Write, which appends it. Inputs made of several payloads are put
 * together by Joined, while those read step by step begin with a setup or selector byte and are
 * laid out by hand. The hand-written bytes follow the layout their target reads, so a change of
 * field order or width on one side needs the same change on the other.
 */
#include "fuzz/harness/seed_inputs.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/sim_answers.h"
#include "mdb/nvr/event_param.h"
#include "mdb/nvr/timeline.h"
#include "platform/platform.h"
#include "platform/velto/wire_format.h"
#include "sim/file_info_payloads.h"
#include "sim/message_payloads.h"
#include "sim/opcodes.h"
#include "sim/partition_payloads.h"
#include "sim/request_checks.h"
#include "sim/sim_time.h"
#include "sim/table_payloads.h"
#include "sim/timeline_payloads.h"
#include "sim/track_list_payloads.h"

namespace velto {
namespace fuzz {

namespace {

using sim::DeviceKind;

// Set only while SeedInputs runs and null otherwise, so Write may be called only from the
// functions it runs, and two calls must not overlap.
std::vector<SeedInput>* seeds = nullptr;

void Write(const char* target, const std::string& name, const Bytes& bytes) {
    seeds->push_back(SeedInput{target, name, bytes});
}

// The closing zero becomes part of the input, for targets that take a C string; the date_time_text
// seeds pass false and end at their last character.
Bytes Text(const std::string& text, bool withZero = true) {
    Bytes bytes(text.begin(), text.end());
    if (withZero) bytes.push_back(0);
    return bytes;
}

// Puts n - 1 separators between n parts, so an empty part shows as two separators in a row, or as
// a trailing one at the end. Nothing is escaped: a part that happened to contain the separator
// would be read as two.
Bytes Joined(const std::vector<Bytes>& parts) {
    Bytes joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined.insert(joined.end(), kChunkSeparator, kChunkSeparator + strlen(kChunkSeparator));
        joined.insert(joined.end(), parts[i].begin(), parts[i].end());
    }
    return joined;
}

// The index is not checked, so the built-in scenario must have that many tracks. The reference
// points into a static model and stays valid after the call.
const sim::SimTrack& TrackOf(DeviceKind kind, size_t index) {
    return BuiltinModel(kind).scenario().tracks[index];
}

Bytes FileInfoOf(uint32_t number) {
    Bytes payload;
    BuiltinModel(DeviceKind::kTrackList).FileInfoPayload(static_cast<uint16_t>(number), &payload);
    return payload;
}

// Sets only the recording and the end; the start of the query keeps its default.
Bytes TimelineOf(uint32_t recording, sim::SimTime to) {
    sim::TimelineQuery query;
    query.recordingId = recording;
    query.to = to;
    Bytes payload;
    BuiltinModel(DeviceKind::kRecorder).TimelinePayload(query, &payload);
    return payload;
}

// Gives one page, beginning at `from`; ReplySeeds moves `from` on to get the later ones.
Bytes EventsOf(uint32_t recording, sim::SimTime from) {
    sim::EventQuery query;
    query.recordingId = recording;
    query.time = from;
    Bytes payload;
    BuiltinModel(DeviceKind::kRecorder).EventPagePayload(query, &payload);
    return payload;
}

// Ends the timeline queries and the made-up timeline replies. It is computed during static
// initialization, so SeedInputs should not be called from another file's static initializer.
const sim::SimTime kFarAhead = sim::TimeFromCivil(sim::CivilTime{2040, 1, 1, 0, 0, 0, 0});

// For each kind of reply, writes what the built-in device answers and then hand-made variants at
// the edges of the format: empty, repeated, overlong, cut short or an error in place of the data.
void ReplySeeds() {
    const sim::DeviceModel& partitions = BuiltinModel(DeviceKind::kPartition);
    Write("reply_partition_list", "device", partitions.PartitionListPayload());
    Write("reply_partition_list", "none", Bytes());
    // One partition listed three times, so that duplicates are covered.
    Write("reply_partition_list", "odd", sim::EncodePartitionList({7, 7, 7}));

    std::vector<Bytes> details;
    // Positions count from 1, so details[1] below is the record of position 2.
    for (uint16_t position = 1; position <= 4; ++position) {
        Bytes payload;
        partitions.PartitionDetailsPayload(position, &payload);
        details.push_back(payload);
    }
    Write("reply_partition_details", "device", Joined(details));
    sim::PartitionRecord other;
    other.id = 9;
    other.name = std::string(64, 'N');
    other.size = 5;
    other.encodingCode = sim::kPartitionEncodingMpeg2;
    // A record of another partition, then a last record cut to 124 bytes.
    Bytes mixed = sim::EncodePartitionDetails({other, other});
    mixed.resize(sim::kPartitionRecordSize + 124);
    // The empty last part leaves the input ending in a separator, which stands for a reply without
    // payload.
    Write("reply_partition_details", "mixed", Joined({mixed, details[1], Bytes()}));

    Write("reply_track_list", "device", BuiltinModel(DeviceKind::kTrackList).TrackListPayload());
    sim::TrackListRecord shortest;
    shortest.number = 5;
    shortest.name = u"";
    sim::TrackListRecord named;
    named.number = 6;
    named.address = 0x7F000001;
    named.line = 9;
    named.name = std::u16string(300, u'n');
    // The 300-character name lies between two records with empty names, so a wrong step over a
    // name of either length misplaces what follows. Number 5 also appears twice.
    Write("reply_track_list", "lengths", sim::EncodeTrackList({shortest, named, shortest}));

    Write("reply_recording_table", "device",
          BuiltinModel(DeviceKind::kRecorder).RecordingTablePayload());
    Write("reply_recording_table", "error", sim::EncodeTableError("no such table"));
    sim::RecordingTableRow row;
    row.number = 17;
    row.codec = "mpeg4";
    row.audio = "x";
    row.address = 0x0A000001;
    row.site = std::string(250, 's');
    row.camera = "camera";
    // Does not fit in 16 bits, whose largest value is 65535.
    row.line = 70000;
    // The same row twice gives a table that repeats a recording number.
    Write("reply_recording_table", "long_name", sim::EncodeRecordingTable({row, row}));

    std::vector<Bytes> files;
    for (size_t i = 0; i < 4; ++i)
        files.push_back(FileInfoOf(TrackOf(DeviceKind::kTrackList, i).number));
    Write("reply_file_info", "device", Joined(files));
    sim::FileInfoRecord odd;
    // Begins after it ends, 100 against 50, to reach the handling of a reversed time span.
    odd.begin = 100;
    odd.end = 50;
    odd.flags = 0x3F800000;
    odd.id = sim::kNoClipId;
    Bytes cut = sim::EncodeFileInfo({odd, odd});
    // Leaves the first record whole and takes the last five bytes from the second.
    cut.resize(cut.size() - 5);
    Write("reply_file_info", "reload",
          Joined({files[0], Bytes(), files[1], files[2], files[3], cut}));

    std::vector<Bytes> timelines;
    for (size_t i = 0; i < 3; ++i) {
        timelines.push_back(TimelineOf(TrackOf(DeviceKind::kRecorder, i).number, kFarAhead));
    }
    Write("reply_timeline", "device", Joined(timelines));
    sim::TimelineReply reply;
    reply.recordingId = 17;
    reply.to = kFarAhead;
    sim::TimelineClip clip;
    clip.begin = 1000;
    clip.end = 500000;
    // The same clip twice, so the two spans overlap completely.
    reply.clips = {clip, clip};
    // The two short texts are well formed but hold no members, so a reader finds none of the
    // fields it looks for.
    Write("reply_timeline", "untagged",
          Joined({sim::EncodeTimelineReply(reply, sim::TimeStyle::kUntagged),
                  Text("<value></value>"), Text("<value><struct></struct></value>")}));

    std::vector<Bytes> pages;
    sim::SimTime from = 0;
    for (int page = 0; page < 3; ++page) {
        pages.push_back(EventsOf(17, from));
        // The next page starts at the time of event 255 * (page + 1), capped at index 599: the
        // pages fetched start at 0, at event 255 and at event 510. The third result, 599, is
        // computed but no page uses it. The track must have at least 600 events, and be recording
        // 17 for the times to fit the query.
        from =
            TrackOf(DeviceKind::kRecorder, 0).events[std::min<size_t>(255 * (page + 1), 599)].time;
    }
    pages.push_back(EventsOf(18, 0));
    Write("reply_event_table", "device", Joined(pages));
    sim::EventTableRow event;
    event.time = 3600 * 1000;
    event.code = 451;
    event.recordingId = 17;
    Write("reply_event_table", "small",
          Joined({sim::EncodeEventTable({event}), sim::EncodeTableError("e")}));
}

void StatusSeeds() {
    // Setup byte (kind), then one control byte (and its arguments) per reply.
    Write("reply_status", "partition_good", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0});
    // By ScriptedReply's rules {6, 0} is a client timeout, so three timeouts come before four
    // answers of the device.
    Write("reply_status", "tracklist_timeouts", Bytes{1, 6, 0, 6, 0, 6, 0, 0, 0, 0});
    // Two RetryLater errors, two good answers, another RetryLater and a good answer, then a device
    // error that brings its own payload.
    Write("reply_status", "recorder_retry", Bytes{2, 4, 4, 0, 0, 4, 0, 2, 2, 0x55, 0, 3, 0});
    // {6, 1} picks the second client error, the invalid address; the two zeros after it are good
    // answers.
    Write("reply_status", "no_access", Bytes{1, 6, 1, 0, 0});
    // Control 0x08 with 3 answers under the file info opcode; 0x28 does the same and also replaces
    // the number; 0x48 with 4 uses the recorder query opcode and replaces the payload.
    Write("reply_status", "foreign_opcode", Bytes{1, 0x08, 3, 0x28, 3, 1, 0, 0x48, 4, 1, 2, 3, 4});
}

// Writes the inputs of the targets that deliver device messages. One encoded recording change and
// one encoded recorder notice are reused throughout, each time with the leading bytes its target
// expects.
void MessageSeeds() {
    // Setup byte (kind and acknowledgement), then selector, number and payload per message.
    sim::FileInfoRecord changed;
    changed.begin = 10;
    changed.end = 20;
    changed.id = 3;
    changed.flags = 0x20800000;
    const Bytes record = sim::EncodeRecordingChangedMessage(changed);
    Bytes messages{1, 1, 0};
    messages.insert(messages.end(), record.begin(), record.end());
    // Reload track 2, restart, connection dropped, then an unknown opcode for track 0x10.
    const Bytes more{2, 1, 0, 0, 0, 0, 4, 2, 0, 0x80 | 5, 0x34, 0x12, 0, 0, 0x10, 0, 0};
    messages.insert(messages.end(), more.begin(), more.end());
    Write("device_message", "tracklist", messages);
    Bytes partition{0, 2, 0, 0, 2, 1, 0, 1, 3};
    partition.insert(partition.end(), record.begin(), record.end());
    Write("device_message", "partition", partition);
    // A recorder: a change notice over the first clip of recording 17, its event request answered
    // by the device, then one answered with a foreign opcode and no payload.
    const sim::SimTrack& first = TrackOf(DeviceKind::kRecorder, 0);
    sim::RecorderChangeNotice over;
    sim::RecorderChange span;
    span.recordingId = first.number;
    // Starts 1000 after the clip does, so the change covers the clip only in part. front() needs
    // the track to have a clip.
    span.begin = first.clips.front().begin + 1000;
    span.end = first.clips.front().end;
    over.changes = {span};
    const Bytes overBytes = sim::EncodeRecorderChangeNotice(over);
    // The size goes into one byte, so the notice must stay below 256 bytes: 300 would be written
    // as 44 and the rest read as further steps. The same holds where overBytes is added again
    // below.
    Bytes recorder{2, 3, 0, static_cast<uint8_t>(overBytes.size())};
    recorder.insert(recorder.end(), overBytes.begin(), overBytes.end());
    recorder.push_back(0);
    recorder.insert(recorder.end(), {3, 0, static_cast<uint8_t>(overBytes.size())});
    recorder.insert(recorder.end(), overBytes.begin(), overBytes.end());
    recorder.insert(recorder.end(), {0xC8, 3, 0});
    Write("device_message", "recorder", recorder);

    const sim::SimTrack& lobby = TrackOf(DeviceKind::kRecorder, 0);
    sim::RecorderChangeNotice notice;
    sim::RecorderChange change;
    change.recordingId = lobby.number;
    change.begin = lobby.clips.front().begin;
    // Reaches 3600000 past the end of the last clip, so the change also covers time without a
    // recording.
    change.end = lobby.clips.back().end + 3600 * 1000;
    notice.changes = {change};
    sim::RecorderChangeNotice empty;
    // Names but no changes: a notice that reports nothing to fetch.
    empty.names = {"a", "b"};
    Write(
        "recorder_change_notice", "device",
        Joined({sim::EncodeRecorderChangeNotice(notice), sim::EncodeRecorderChangeNotice(empty)}));

    // Bursts: setup byte, then per burst selector, number, payload and the count of copies less
    // one (16 bits); a notice is described as one entry (count, track, step, state) repeated.
    Bytes tracklist{1, 2, 0, 0, 0, 0, 1, 1};
    tracklist.insert(tracklist.end(), record.begin(), record.end());
    tracklist.insert(tracklist.end(), {1, 0});
    Write("message_flood", "tracklist", tracklist);
    Write("message_flood", "partition", Bytes{0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0});
    Bytes notices{2, 3, 0, 2, 0, 0, 60, 7};
    // Its seven characters match the 7 that ends the bytes above; change both together.
    const std::string state = "changed";
    notices.insert(notices.end(), state.begin(), state.end());
    notices.insert(notices.end(), {0, 0, 0x40 | 3, 0, static_cast<uint8_t>(overBytes.size())});
    notices.insert(notices.end(), overBytes.begin(), overBytes.end());
    notices.insert(notices.end(), {0, 0});
    Write("message_flood", "recorder", notices);

    // The direct worker: per step an answer (0x80, then how) or a message (selector, number,
    // payload). The partition and track-list devices load from the built-in device's answers.
    for (const uint8_t kind : {0, 1}) {
        Bytes steps{kind};
        // Control 0 gives the built-in device's own answer. Twelve is a generous fixed number
        // rather than a count of requests: DirectWorker's answer calls return false when no
        // request waits.
        for (int i = 0; i < 12; ++i) steps.insert(steps.end(), {0x80, 0});
        // Selector 2 is a track reload; the four answers after it serve the requests it causes.
        steps.insert(steps.end(), {2, 1, 0, 0, 0, 0, 0, 0});
        for (int i = 0; i < 4; ++i) steps.insert(steps.end(), {0x80, 0});
        Write("direct_worker", kind == 0 ? "partition" : "tracklist", steps);
    }
    // A recorder answered with the built-in device's table, timelines and first event pages.
    Bytes direct{2};
    // Appends an answer step with control 0x40, which keeps the model's reply but replaces its
    // payload. The size goes in as four bytes, lowest first: 300 becomes 2C 01 00 00.
    auto answer = [&direct](const Bytes& payload) {
        direct.insert(direct.end(), {0x80, 0x40});
        const uint32_t size = static_cast<uint32_t>(payload.size());
        for (int shift = 0; shift < 32; shift += 8) {
            direct.push_back(static_cast<uint8_t>(size >> shift));
        }
        direct.insert(direct.end(), payload.begin(), payload.end());
    };
    // An answer goes to whatever request is at the head of the queue, so table, timelines and
    // event pages must be appended in the order the worker asks for them.
    answer(BuiltinModel(DeviceKind::kRecorder).RecordingTablePayload());
    for (size_t i = 0; i < 3; ++i) {
        answer(TimelineOf(TrackOf(DeviceKind::kRecorder, i).number, kFarAhead));
    }
    for (size_t i = 0; i < 3; ++i) answer(EventsOf(TrackOf(DeviceKind::kRecorder, i).number, 0));
    // The notice comes last so that it meets a worker already answered about its recordings.
    direct.insert(direct.end(), {3, 0, 0, static_cast<uint8_t>(overBytes.size()), 0});
    direct.insert(direct.end(), overBytes.begin(), overBytes.end());
    Write("direct_worker", "recorder", direct);
}

// Seeds for the text readers: texts the library or simulator writes itself, next to hand-written
// ones with unusual content.
void CodecSeeds() {
    sim::TimelineReply reply;
    reply.recordingId = 17;
    reply.to = kFarAhead;
    sim::TimelineClip clip;
    clip.begin = 1000;
    clip.end = 2000;
    clip.backup = true;
    reply.clips = {clip};
    Write("xml_timeline_result", "tagged", Text(sim::TimelineReplyText(reply)));
    Write("xml_timeline_result", "untagged",
          Text(sim::TimelineReplyText(reply, sim::TimeStyle::kUntagged)));
    // The list is present but has no entries, which differs from a text without the content
    // member.
    Write("xml_timeline_result", "empty",
          Text("<value><struct><member><name>content</name>"
               "<value><array><data></data></array></value>"
               "</member></struct></value>"));

    mdb::nvr::EventParam param;
    param.recordingId.Value() = 17;
    // WriteXml is passed no size, so its text has to fit in these 1024 characters. Text then
    // copies up to the first zero.
    char text[1024] = {0};
    param.WriteXml(text);
    Write("xml_event_param", "written", Text(text));
    // A negative recording id, to reach the sign handling of the number reader.
    Write("xml_event_param", "tagged",
          Text("<value><struct><member><name>time</name><value><dateTime.iso8601>"
               "2010-05-06T07:08:09.123</dateTime.iso8601></value></member><member><name>"
               "recordingId</name><value><i4>-7</i4></value></member></struct></value>"));

    Write("date_time_text", "format", Text("2010-05-06T07:08:09.123", false));
    // This is 4294967295 seconds after the start of 2000, the largest number an unsigned 32-bit
    // counter holds.
    Write("date_time_text", "last", Text("2136-02-07T06:28:15.000", false));
    // A leading blank and five fraction digits instead of three; 65535 is far above the 999
    // milliseconds of a normal time.
    Write("date_time_text", "long_millis", Text(" 2010-05-06T07:08:09.65535", false));
}

// Puts one frame of each listed kind in a row with nothing between them, so the parser has to find
// every frame's end from the frame itself.
void FrameSeeds() {
    Bytes stream{0x00};  // the transport's limit
    wire::Frame frame;
    for (wire::FrameKind kind :
         {wire::FrameKind::kHello, wire::FrameKind::kChallenge, wire::FrameKind::kLogin,
          wire::FrameKind::kWelcome, wire::FrameKind::kRefused, wire::FrameKind::kRequest,
          wire::FrameKind::kReply, wire::FrameKind::kMessage}) {
        frame.kind = kind;
        frame.user = "operator";
        frame.opcode = sim::kOpFileInfo;
        frame.number = 3;
        frame.payload = {1, 2, 3, 4};
        const Bytes encoded = wire::EncodeFrame(frame);
        stream.insert(stream.end(), encoded.begin(), encoded.end());
    }
    Write("frame_parser", "every_kind", stream);
    // Only the leading limit byte differs, so the same frames are parsed against a much lower
    // limit.
    Bytes small = stream;
    small[0] = 0x81;  // a body limit of 24 bytes
    Write("frame_parser", "small_limit", small);
}

// The leading byte selects the request; where it carries 0x08, two bytes of number follow, as with
// 17 for the timeline and 2 for the file info.
void SimRequestSeeds() {
    Write("sim_request", "query", [] {
        Bytes bytes{4};
        const Bytes text = Text(sim::kRecorderQueryText);
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    }());
    mdb::nvr::Timeline timeline(17, NULL);
    // A fixed date in place of the clock keeps the seed the same from run to run; clearing the
    // struct also sets the time of day to zero.
    SYSTEMTIME now;
    memset(&now, 0, sizeof now);
    now.wYear = 2024;
    now.wMonth = 3;
    now.wDay = 4;
    char text[1024];
    timeline.WriteRequestText(now, text, sizeof text);
    Bytes request{5 | 0x08, 17, 0};
    const Bytes written = Text(text);
    request.insert(request.end(), written.begin(), written.end());
    Write("sim_request", "timeline", request);

    mdb::nvr::EventParam param;
    param.recordingId.Value() = 18;
    char eventText[1024] = {0};
    param.WriteXml(eventText);
    Bytes events{6};
    const Bytes eventBytes = Text(eventText);
    events.insert(events.end(), eventBytes.begin(), eventBytes.end());
    Write("sim_request", "events", events);
    Write("sim_request", "file_info", Bytes{3 | 0x08, 2, 0});
}

}  // namespace

// The order of the calls only sets the order of the list. The pointer is cleared before returning
// because the list it points to belongs to the caller from then on.
std::vector<SeedInput> SeedInputs() {
    std::vector<SeedInput> all;
    seeds = &all;
    ReplySeeds();
    StatusSeeds();
    MessageSeeds();
    CodecSeeds();
    FrameSeeds();
    SimRequestSeeds();
    seeds = nullptr;
    return all;
}

}  // namespace fuzz
}  // namespace velto
