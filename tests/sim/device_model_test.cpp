// The content of a simulated device: what its replies select and how changes alter it.
#include <gtest/gtest.h>

#include "sim/device_model.h"
#include "sim/opcodes.h"
#include "sim/table_payloads.h"
#include "tests/sim/sim_scenarios.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace {

using testing::At;
using testing::Cat;
using testing::Clip;
using testing::Hex;
using testing::Str;
using testing::U32;

// Positions count from 1, so with two partitions both 0 and 3 are refused. The list holds a
// two-byte little-endian number for each partition.
TEST(DeviceModel, PartitionListAndDetailsByPosition) {
    DeviceModel model(testing::TwoPartitions());
    EXPECT_EQ(model.PartitionListPayload(), Hex("01 00 02 00"));
    Bytes payload;
    ASSERT_TRUE(model.PartitionDetailsPayload(2, &payload));
    ASSERT_EQ(payload.size(), 128u);
    // The record opens with the id as four little-endian bytes, then the name "South" and its zero
    // byte.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 10), Hex("02 00 00 00 53 6F 75 74 68 00"));
    EXPECT_FALSE(model.PartitionDetailsPayload(0, &payload));
    EXPECT_FALSE(model.PartitionDetailsPayload(3, &payload));
}

TEST(DeviceModel, FileInfoInBeginOrderWithOffsetInTheFlagWord) {
    DeviceModel model(testing::TwoPartitions());
    Bytes payload;
    ASSERT_TRUE(model.FileInfoPayload(1, &payload));
    // Simulation times are milliseconds, while the file info records carry whole seconds, hence
    // the division by 1000.
    const uint32_t ten = static_cast<uint32_t>(At(2024, 3, 5, 10) / 1000);
    // Each record is begin, end, flag word and clip id. The flag word bytes 00 00 00 22 are
    // 0x22000000 in little-endian order: an offset of 3600 seconds is 4 quarter hours, 4 shifted
    // left by 23 gives 0x02000000, and bit 29 marks it as positive.
    EXPECT_EQ(payload, Cat({U32(ten), U32(ten + 3600), Hex("00 00 00 22"), U32(1), U32(ten + 3600),
                            U32(ten + 7200), Hex("00 00 00 22"), U32(2)}));
    // A known number without clips succeeds with an empty payload. An unknown number returns
    // false, so callers must look at the return value and not at the size.
    ASSERT_TRUE(model.FileInfoPayload(2, &payload));
    EXPECT_TRUE(payload.empty());
    EXPECT_FALSE(model.FileInfoPayload(3, &payload));
}

TEST(DeviceModel, TimelineSelectsTheClipsOverlappingTheWindow) {
    DeviceModel model(testing::OneRecorder());
    const SimTrack& lobby = *model.FindTrack(17);
    // Both ends of the window count as part of it. The window from 11:30 to 12:00 selects two
    // clips because it touches the end of the first and the begin of the second, while 11:31 to
    // 11:59 lies strictly between them and selects none.
    struct Case {
        SimTime from, to;
        size_t clips;
    } cases[] = {
        {0, At(2034, 1, 1), 2},
        {At(2024, 3, 5, 11), At(2024, 3, 5, 11, 45), 1},      // the end of the first
        {At(2024, 3, 5, 11, 31), At(2024, 3, 5, 11, 59), 0},  // the gap
        {At(2024, 3, 5, 11, 30), At(2024, 3, 5, 12), 2},      // touching both
        {At(2024, 3, 6), At(2024, 3, 7), 0},
    };
    for (const Case& c : cases) {
        // The window is printed on failure, since the count alone would not tell which case broke.
        EXPECT_EQ(model.TimelineClips(lobby, c.from, c.to).size(), c.clips)
            << FormatIsoTime(c.from) << " .. " << FormatIsoTime(c.to);
    }
}

TEST(DeviceModel, EventPagesFromTheAskedTimeOnAtMost256) {
    // The 300 events are one minute apart and the first is at 10:00:00.500, so event n is at first
    // + (n - 1) * 60000 milliseconds. The third argument of EventPage caps the page.
    DeviceModel model(testing::OneRecorder(300));
    const SimTrack& lobby = *model.FindTrack(17);
    const SimTime first = At(2024, 3, 5, 10, 0, 0, 500);

    std::vector<SimEvent> page = model.EventPage(lobby, 0, 256);
    ASSERT_EQ(page.size(), 256u);
    EXPECT_EQ(page.front().time, first);
    EXPECT_EQ(page.back().id, 256u);

    // From the last event taken: that event again, then the rest.
    page = model.EventPage(lobby, page.back().time, 256);
    // The start time is inclusive, so asking from the time of event 256 gives events 256 to 300,
    // which is 45. A reader that pages this way gets the last event twice and has to drop the
    // repeat.
    ASSERT_EQ(page.size(), 45u);
    EXPECT_EQ(page.front().id, 256u);
    EXPECT_EQ(page.back().id, 300u);

    // A time between two events starts at the later one.
    page = model.EventPage(lobby, first + 1, 256);
    EXPECT_EQ(page.front().id, 2u);
    // The last event is 299 minutes after the first, so a page from 300 minutes on is empty.
    EXPECT_TRUE(model.EventPage(lobby, first + 300 * 60000LL, 256).empty());
}

TEST(DeviceModel, EventPagePayloadIsTheEventTable) {
    DeviceModel model(testing::OneRecorder(2));
    EventQuery query;
    query.recordingId = 17;
    // This is half a second after the first of the two events, so the table holds one row, the
    // event with id 2.
    query.time = At(2024, 3, 5, 10, 0, 1);
    Bytes payload;
    ASSERT_TRUE(model.EventPagePayload(query, &payload));
    const Bytes header = Cat({Str(""), U32(1), U32(13)});
    // The first nine bytes are the empty error text, a single zero byte, followed by the row count
    // and the column count of four bytes each.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 9), header);
    // The length is given because the text has zero bytes inside: 23 for the time, 1, 1 for the
    // id, 1, 3 for the code and 1 for the final zero make 30. Counting that last zero proves that
    // the cell ends after 448. The literal is split because "\02" would be read as one octal
    // escape.
    EXPECT_NE(testing::Text(payload).find(std::string("2024-03-05T10:01:00.500\0"
                                                      "2\0"
                                                      "448",
                                                      30)),
              std::string::npos);
    query.recordingId = 99;
    EXPECT_FALSE(model.EventPagePayload(query, &payload));
}

TEST(DeviceModel, RecordingTableOrQueryError) {
    Scenario scenario = testing::OneRecorder(0);
    DeviceModel model(scenario);
    const Bytes table = model.RecordingTablePayload();
    EXPECT_EQ(Bytes(table.begin(), table.begin() + 9), Cat({Str(""), U32(2), U32(12)}));

    // The error is set after the first model was built, so a second model is made from the changed
    // scenario. A query error takes the place of the table: its text fills the leading string and
    // both counts are zero.
    scenario.queryError = "database locked";
    DeviceModel failing(scenario);
    EXPECT_EQ(failing.RecordingTablePayload(), Cat({Str("database locked"), U32(0), U32(0)}));
}

TEST(DeviceModel, ChangedClipReplacesTheOneWithItsIdOrAddsIt) {
    DeviceModel model(testing::TwoPartitions());
    ScriptedChange change;
    change.kind = ChangeKind::kRecordingChanged;
    change.track = 1;
    // The id matches the first clip, which ran from 10:00 to 11:00, so that clip is replaced by
    // one starting at 9:00 and the number of clips stays at 2.
    change.clips = {Clip(1, At(2024, 3, 5, 9), At(2024, 3, 5, 11), 3600)};
    std::vector<DeviceMessage> messages;
    ASSERT_TRUE(model.Apply(change, &messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].opcode, kMsgRecordingChanged);
    EXPECT_EQ(messages[0].number, 1);
    const uint32_t nine = static_cast<uint32_t>(At(2024, 3, 5, 9) / 1000);
    // The message carries the changed clip alone, not the list of the track. Its end is 7200
    // seconds after its begin.
    EXPECT_EQ(messages[0].payload, Cat({U32(nine), U32(nine + 7200), Hex("00 00 00 22"), U32(1)}));
    ASSERT_EQ(model.FindTrack(1)->clips.size(), 2u);
    EXPECT_EQ(model.FindTrack(1)->clips[0].begin, At(2024, 3, 5, 9));

    // No clip has id 3 yet, so this one is added, and it comes last.
    change.clips = {Clip(3, At(2024, 3, 5, 13), At(2024, 3, 5, 14))};
    ASSERT_TRUE(model.Apply(change, &messages));
    EXPECT_EQ(model.FindTrack(1)->clips.size(), 3u);
    EXPECT_EQ(model.FindTrack(1)->clips.back().id, 3u);

    // An unknown track is refused without a message. The count stays at 2, which also shows that
    // Apply appends to the vector and leaves earlier messages in place.
    change.track = 7;
    EXPECT_FALSE(model.Apply(change, &messages));
    EXPECT_EQ(messages.size(), 2u);
}

TEST(DeviceModel, ReloadReplacesOrExtends) {
    DeviceModel model(testing::TwoTracks());
    ScriptedChange change;
    change.kind = ChangeKind::kTrackReloaded;
    change.track = 5;
    change.clips = {Clip(9, At(2024, 3, 6), At(2024, 3, 6, 1))};
    std::vector<DeviceMessage> messages;
    ASSERT_TRUE(model.Apply(change, &messages));
    // Without replaceClips the given clip joins the one the track had. With it the old ones go and
    // just the given clip is left, so applying the same change twice ends with one clip.
    EXPECT_EQ(model.FindTrack(5)->clips.size(), 2u);
    change.replaceClips = true;
    ASSERT_TRUE(model.Apply(change, &messages));
    EXPECT_EQ(model.FindTrack(5)->clips.size(), 1u);
    // Both reloads are announced alike, by track number and with an empty payload. The message
    // does not tell whether clips were added or replaced, so a client has to ask for the track
    // again.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].opcode, kMsgTrackReload);
    EXPECT_EQ(messages[1].number, 5);
    EXPECT_TRUE(messages[1].payload.empty());
}

TEST(DeviceModel, RecorderChangeAnnouncesTheSpanOfWhatWasAdded) {
    DeviceModel model(testing::OneRecorder(1));
    ScriptedChange change;
    change.kind = ChangeKind::kRecorderChanged;
    change.track = 17;
    change.clips = {Clip(0, At(2024, 3, 5, 14), At(2024, 3, 5, 15))};
    SimEvent event;
    // The event lies half an hour past the end of the added clip, so the announced span must take
    // in events as well as clips: it runs from the clip's begin at 14:00 to the event at 15:30,
    // not to 15:00.
    event.time = At(2024, 3, 5, 15, 30);
    event.code = 451;
    change.events = {event};
    std::vector<DeviceMessage> messages;
    ASSERT_TRUE(model.Apply(change, &messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].opcode, kMsgRecorderChanged);
    EXPECT_EQ(messages[0].payload,
              Cat({Str("recording"), Hex("01"), U32(1), U32(4), Str("recording_id"), Str("start"),
                   Str("end"), Str("state"), Str("17"), Str("2024-03-05T14:00:00.000"),
                   Str("2024-03-05T15:30:00.000"), Str("changed")}));
    EXPECT_EQ(model.FindTrack(17)->clips.size(), 3u);
    EXPECT_EQ(model.FindTrack(17)->events.back().code, 451u);

    // A change that names a span announces that span.
    ScriptedChange span;
    // This change adds neither clips nor events, so there is nothing to derive a span from and the
    // one it names is used.
    span.kind = ChangeKind::kRecorderChanged;
    span.track = 18;
    span.hasSpan = true;
    span.spanBegin = At(2024, 1, 1);
    span.spanEnd = At(2024, 1, 2);
    ASSERT_TRUE(model.Apply(span, &messages));
    EXPECT_NE(testing::Text(messages[1].payload).find("2024-01-02T00:00:00.000"),
              std::string::npos);
}

TEST(DeviceModel, ChangesThatDoNotFitTheKindAreRefused) {
    DeviceModel recorder(testing::OneRecorder(0));
    DeviceModel partitions(testing::TwoPartitions());
    ScriptedChange change;
    // Tracks 17 and 1 exist in their models, so these refusals come from the kind of device and
    // not from an unknown number. A recorder takes no single clip change, and a partition device
    // takes no recorder change.
    change.kind = ChangeKind::kRecordingChanged;
    change.track = 17;
    change.clips = {Clip(1, 0, 1000)};
    std::vector<DeviceMessage> messages;
    EXPECT_FALSE(recorder.Apply(change, &messages));
    change.kind = ChangeKind::kRecorderChanged;
    change.track = 1;
    EXPECT_FALSE(partitions.Apply(change, &messages));
    EXPECT_TRUE(messages.empty());
    // A restart concerns the whole device, so the track and clips still set in the change do not
    // stand in its way.
    change.kind = ChangeKind::kRestart;
    EXPECT_TRUE(partitions.Apply(change, &messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].opcode, kMsgRestart);
}

}  // namespace
}  // namespace sim
}  // namespace velto
