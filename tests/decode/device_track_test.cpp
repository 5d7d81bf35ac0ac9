// The device's own record of a track: the order of its recordings, the identifiers it hands out,
// the local-time rules of insertion, the event order, and the merge of a changed recording.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <velto/mdb/status.h>

#include "decode/payload_builder.h"
#include "framework/velto_client.h"
#include "mdb/device/device_track.h"
#include "mdb/device/opcodes.h"
#include "mdb/record_list.h"
#include "mdb/test_track.h"
#include "platform/velto/testing/scripted_device.h"

namespace velto {
namespace mdb {
namespace {

// Tests the device track directly: records go in by insertion or by merging a change or an event
// page, and come out through CopyTo and UpdateTo into a plain track. The track keeps two views
// that the tests compare, the records in time order and the change lists in the order in which
// records were marked. ResetModified clears the marks and change lists, so tests call it between
// preparing a track and the step they examine. Assigned identifiers come from counters shared by
// all tracks, so they are compared with each other and never with fixed numbers. Only the last
// test needs a client and a scripted device.
const DWORD kNoId = 0xFFFFFFFF;
// Bit 31 is set in the numbers the library gives out itself. The identifiers chosen by these tests
// are small and leave it clear, so the two kinds cannot collide.
const DWORD kAssignedBit = 0x80000000;

// Makes protected members of Track public and turns the track's lists into identifiers that can be
// compared in one expression.
class TestDeviceTrack : public DeviceTrack {
public:
    // The second argument is the event to be signalled on a reply; tests that never send a request
    // can do without it.
    explicit TestDeviceTrack(ULONG number = 1) : DeviceTrack(number, NULL) {}

    using Track::modified;
    using Track::modifiedEvents;
    using Track::modifiedRecordings;
    using Track::recordingCount;

    // The order the track itself keeps, normally by begin time.
    std::vector<DWORD> OrderIds() const {
        std::vector<DWORD> ids;
        for (const Recording* recording : Recordings()) ids.push_back(recording->id);
        return ids;
    }
    // The change list, in the order in which the recordings were marked, which may differ from
    // OrderIds.
    std::vector<DWORD> ListedIds() const {
        std::vector<DWORD> ids;
        for (const Recording* recording : *modifiedRecordings) ids.push_back(recording->id);
        return ids;
    }
    std::vector<DWORD> ListedEventIds() const {
        std::vector<DWORD> ids;
        for (const Event* event : *modifiedEvents) ids.push_back(event->id);
        return ids;
    }
    // Null tells that the track does not hold the recording, for instance because insertion
    // dropped it. The pointer leads into the track and must not outlive the record.
    const Recording* Find(DWORD id) const {
        for (const Recording* recording : Recordings()) {
            if (recording->id == id) return recording;
        }
        return nullptr;
    }
};

// The result is meant to be handed to InsertRecording, after which the test neither frees it nor
// uses the pointer again but looks the recording up by identifier.
Recording* NewRecording(DWORD id, DWORD begin, DWORD end, LONG utcOffset = 0, USHORT beginMs = 0) {
    Recording* recording = new Recording();
    recording->id = id;
    recording->begin = DateTime(begin, beginMs);
    recording->end = DateTime(end);
    recording->utcOffset = utcOffset;
    // Derived from the identifier, so 30 gives 0x101E. A merge that takes over the flags can then
    // be told from one that leaves them alone.
    recording->flags = 0x1000 + id;
    return recording;
}

// A recording made in a node of `track`, to be inserted into it.
Recording* InNode(DeviceTrack& track, DWORD id, DWORD begin, DWORD end) {
    // Only this kind of recording may still be read through its old pointer after insertion.
    Recording* recording = track.NewRecording();
    recording->id = id;
    recording->begin = DateTime(begin);
    recording->end = DateTime(end);
    recording->flags = 0x1000 + id;
    return recording;
}

// A plain value, not owned by the track. MergeRecording copies from it and writes the identifier
// it settled on back into it.
Recording Changed(DWORD id, DWORD begin, DWORD end, LONG utcOffset = 0) {
    Recording recording;
    recording.id = id;
    recording.begin = DateTime(begin);
    recording.end = DateTime(end);
    recording.utcOffset = utcOffset;
    // Unlike any flags made from a test's small identifiers, so its presence shows that the flags
    // were taken over.
    recording.flags = 0xF1A9;
    return recording;
}

// An identifier of 0 asks the track to assign one; for recordings that value is kNoId. The end is
// always one second after the begin, so events of the same begin and type are identical unless a
// test changes the end.
Event* NewEvent(DWORD id, DWORD begin, USHORT ms = 0) {
    Event* event = new Event();
    event->id = id;
    event->begin = DateTime(begin, ms);
    event->end = DateTime(begin + 1, ms);
    return event;
}

TEST(DeviceTrackTest, ConstructionSetsNumberStatusAndRequest) {
    TestDeviceTrack track(0x12345);
    EXPECT_EQ(track.GetId(), 0x12345u);
    EXPECT_EQ(track.GetStatus(), StatusSearching);
    EXPECT_EQ(track.header.opcode, kOpcodeFileInfo);
    // The request header has only 16 bits for the number, so 0x12345 becomes 0x2345 while the
    // track's own identifier stays whole.
    EXPECT_EQ(track.header.number, 0x2345);
    EXPECT_EQ(track.RecordingListSize(), 0u);
    EXPECT_EQ(track.EventListSize(), 0u);
}

TEST(DeviceTrackTest, RecordingsAreOrderedByBeginWithEqualBeginsInArrivalOrder) {
    TestDeviceTrack track;
    track.InsertRecording(NewRecording(3, 300, 400));
    track.InsertRecording(NewRecording(1, 100, 150));
    track.InsertRecording(NewRecording(2, 200, 250));
    track.InsertRecording(NewRecording(4, 200, 260));
    track.InsertRecording(NewRecording(5, 200, 270, 0, 500));  // later by its milliseconds
    track.InsertRecording(NewRecording(6, 200, 280));

    // Recordings 2, 4 and 6 begin at exactly 200 and keep their arrival order. Recording 5 arrived
    // before 6 but begins at 200.5, so it comes after it.
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{1, 2, 4, 6, 5, 3}));
    // Insertion adds to the end of the change list, whatever place the recording gets in time.
    EXPECT_EQ(track.ListedIds(), (std::vector<DWORD>{3, 1, 2, 4, 5, 6}));
    for (const Recording* recording : track.Recordings()) EXPECT_TRUE(recording->modified);
    EXPECT_EQ(track.recordingCount, 0) << "the Track part's array stays empty";
}

TEST(DeviceTrackTest, IdentifiersComeFromOneCounterForEveryTrack) {
    TestDeviceTrack first(1);
    TestDeviceTrack second(2);
    // Recordings from the tracks' own nodes stay where they are once inserted.
    Recording* a = InNode(first, kNoId, 10, 20);
    Recording* b = InNode(second, kNoId, 30, 40);
    Recording* kept = InNode(first, 77, 50, 60);
    first.InsertRecording(a);
    second.InsertRecording(b);
    first.InsertRecording(kept);

    EXPECT_NE(a->id & kAssignedBit, 0u);
    // Only the difference is fixed, since other tests in the same process may have used the
    // counter before.
    EXPECT_EQ(b->id, a->id + 1) << "the next number, whatever track it belongs to";
    EXPECT_EQ(kept->id, 77u);

    Event* e1 = NewEvent(0, 100);
    Event* e2 = NewEvent(0, 100);
    Event* known = NewEvent(9, 200);
    first.InsertEvent(e1);
    second.InsertEvent(e2);
    first.InsertEvent(known);
    EXPECT_NE(e1->id & kAssignedBit, 0u);
    // Had recordings and events shared a counter this would hold as well; what it checks is that
    // both tracks draw on the same one.
    EXPECT_EQ(e2->id, e1->id + 1) << "events count on their own counter";
    EXPECT_EQ(known->id, 9u);
}

TEST(DeviceTrackTest, IdentifiersStayDistinctAcrossWorkerThreads) {
    const int kPerThread = 2000;
    std::vector<DWORD> ids[2];
    // Each thread has a track of its own and writes its own slot of ids, so the identifier counter
    // is what the two have in common. The identifiers are copied out before the track is
    // destroyed.
    auto fill = [&](int which) {
        TestDeviceTrack track(static_cast<ULONG>(which));
        for (int i = 0; i < kPerThread; ++i) {
            track.InsertRecording(NewRecording(kNoId, static_cast<DWORD>(i), i + 1u));
        }
        ids[which] = track.OrderIds();
    };
    std::thread one(fill, 0);
    std::thread two(fill, 1);
    one.join();
    two.join();

    std::set<DWORD> distinct(ids[0].begin(), ids[0].end());
    distinct.insert(ids[1].begin(), ids[1].end());
    // Two threads times 2000 gives 4000. If both ever drew the same number, the set would merge
    // the two and come out smaller.
    EXPECT_EQ(distinct.size(), 2u * kPerThread);
    for (DWORD id : distinct) EXPECT_NE(id & kAssignedBit, 0u);
}

// One recording to insert and what should become of it. The last two fields have no meaning when
// kept is false.
struct LocalTimeCase {
    const char* name;
    DWORD begin;
    USHORT beginMs;
    DWORD end;
    LONG utcOffset;
    bool kept;
    DWORD keptBegin;
    USHORT keptBeginMs;
};

class InsertLocalTimeTest : public ::testing::TestWithParam<LocalTimeCase> {};

// Local time is the time plus the UTC offset, counted in seconds from 2000. A begin that falls
// below zero is raised to the negated offset with zero milliseconds; if the end falls below zero
// too, the recording is not inserted.
TEST_P(InsertLocalTimeTest, BeginBefore2000IsRaisedOrTheRecordingDropped) {
    const LocalTimeCase& c = GetParam();
    TestDeviceTrack track;
    // A recording that needs no adjustment, so that the change list is not empty when the second
    // one is dropped.
    track.InsertRecording(NewRecording(1, 10000, 20000));
    track.InsertRecording(NewRecording(2, c.begin, c.end, c.utcOffset, c.beginMs));

    const Recording* inserted = track.Find(2);
    if (!c.kept) {
        EXPECT_EQ(inserted, nullptr);
        EXPECT_EQ(track.ListedIds(), (std::vector<DWORD>{1}))
            << "a dropped recording is not listed";
        return;
    }
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->begin.seconds, c.keptBegin);
    EXPECT_EQ(inserted->begin.milliseconds, c.keptBeginMs);
    EXPECT_EQ(inserted->end.seconds, c.end);
    EXPECT_EQ(track.ListedIds(), (std::vector<DWORD>{1, 2}));
}

// With offset -3600, a begin of 100 is raised to 3600. An end of 5000 is 1400 in local time and is
// kept, an end of 3000 is -600 and is dropped, and an end of 3600 is exactly 0 and still counts.
// In ExtremeOffset the negated offset is 0x80000000, which fits an unsigned second count but not a
// LONG.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertLocalTimeTest,
    ::testing::Values(
        LocalTimeCase{"BeginRaised", 100, 0, 5000, -3600, true, 3600, 0},
        LocalTimeCase{"BeginRaisedDropsMilliseconds", 100, 700, 5000, -3600, true, 3600, 0},
        LocalTimeCase{"WhollyBefore2000", 100, 0, 3000, -3600, false, 0, 0},
        LocalTimeCase{"ZeroTimesNegativeOffset", 0, 0, 0, -900, false, 0, 0},
        LocalTimeCase{"LocalBeginExactly2000", 3600, 250, 3600, -3600, true, 3600, 250},
        LocalTimeCase{"PositiveOffsetUntouched", 100, 0, 200, 3600, true, 100, 0},
        LocalTimeCase{"EndOnly2000", 100, 0, 3600, -3600, true, 3600, 0},
        LocalTimeCase{"ExtremeOffset", 5, 0, 0xFFFFFFFF, -0x7FFFFFFF - 1, true, 0x80000000u, 0}),
    [](const ::testing::TestParamInfo<LocalTimeCase>& info) { return info.param.name; });

TEST(DeviceTrackTest, EventsGoInTimeOrderThoseOfOneMomentInArrival) {
    TestDeviceTrack track;
    Event* first = NewEvent(0, 100);
    track.InsertEvent(first);
    EXPECT_TRUE(first->modified);
    EXPECT_NE(first->id & kAssignedBit, 0u);
    track.InsertEvent(NewEvent(2, 100));
    track.InsertEvent(NewEvent(3, 99, 999));
    track.InsertEvent(NewEvent(4, 100, 1));
    track.InsertEvent(NewEvent(5, 100));
    track.InsertEvent(NewEvent(6, 50));

    std::vector<DWORD> order;
    for (const Event* event : track.Events()) order.push_back(event->id);
    // In time order these are 50, then 99.999, then the three at exactly 100 as they arrived, then
    // 100.001.
    EXPECT_EQ(order, (std::vector<DWORD>{6, 3, first->id, 2, 5, 4}));
    EXPECT_EQ(track.ListedEventIds(), (std::vector<DWORD>{first->id, 2, 3, 4, 5, 6}))
        << "listed in the order of their arrival";
}

// One page of an event reply merged into a track holding events at 100 (types 1, 1, 2) and
// 200 (type 1): at each moment the first as many rows identical to an event the track holds
// as it holds are repeats.
struct PageCase {
    const char* name;
    std::vector<std::pair<DWORD, int>> rows;  // begin and type, in row order
    // The number of rows that were new, which is also what MergeEventPage returns.
    size_t taken;
    std::vector<std::pair<DWORD, int>> events;  // the track's events afterwards, in order
};

// The test framework finds this by argument lookup, so it must stay in the namespace of PageCase.
// It prints the case's name in place of the raw contents.
void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class EventPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(EventPageTest, RepeatedRowsAreSkippedOnceEach) {
    const PageCase& c = GetParam();
    TestDeviceTrack track;
    const std::pair<DWORD, int> held[] = {{100, 1}, {100, 1}, {100, 2}, {200, 1}};
    for (const auto& event : held) {
        Event* e = NewEvent(0, event.first);
        // Set before the insertion, so that the track holds the event as the page rows will be
        // compared with it.
        e->type = static_cast<EventType>(event.second);
        track.InsertEvent(e);
    }
    // From here on, marks and change list can only come from the page.
    track.ResetModified();

    std::vector<Event*> page;
    for (const auto& row : c.rows) {
        // The rows carry identifier 0 while the held events have been given theirs, so a row is
        // recognised as a repeat by its times and type, not by its identifier.
        Event* e = NewEvent(0, row.first);
        e->type = static_cast<EventType>(row.second);
        page.push_back(e);
    }
    EXPECT_EQ(track.MergeEventPage(page), c.taken);
    EXPECT_TRUE(page.empty()) << "the track owns them all";

    std::vector<std::pair<DWORD, int>> events;
    size_t marked = 0;
    for (const Event* event : track.Events()) {
        events.emplace_back(event->begin.seconds, static_cast<int>(event->type));
        if (event->modified) ++marked;
    }
    EXPECT_EQ(events, c.events);
    // Skipped rows must not mark the held event they repeat, so marks, change list and return
    // value agree.
    EXPECT_EQ(marked, c.taken);
    EXPECT_EQ(track.modifiedEvents->Size(), c.taken);
}

// In MoreOfAMomentThanHeld one event is held at 200, so the first of three rows is a repeat and
// two are new, with 300 making three. In RowsOutOfOrder two of the three rows for 100 and type 1
// are repeats; the third is new and goes behind the held type 2, because it arrived later at the
// same moment.
INSTANTIATE_TEST_SUITE_P(
    Pages, EventPageTest,
    ::testing::Values(
        PageCase{"Empty", {}, 0, {{100, 1}, {100, 1}, {100, 2}, {200, 1}}},
        PageCase{"RepeatsOnly",
                 {{100, 1}, {100, 2}, {100, 1}, {200, 1}},
                 0,
                 {{100, 1}, {100, 1}, {100, 2}, {200, 1}}},
        PageCase{"MoreOfAMomentThanHeld",
                 {{200, 1}, {200, 1}, {200, 1}, {300, 1}},
                 3,
                 {{100, 1}, {100, 1}, {100, 2}, {200, 1}, {200, 1}, {200, 1}, {300, 1}}},
        PageCase{"NewTypeAtAHeldMoment",
                 {{100, 3}, {100, 1}},
                 1,
                 {{100, 1}, {100, 1}, {100, 2}, {100, 3}, {200, 1}}},
        PageCase{"IdenticalNewRowsAllKept",
                 {{300, 2}, {300, 2}, {300, 2}},
                 3,
                 {{100, 1}, {100, 1}, {100, 2}, {200, 1}, {300, 2}, {300, 2}, {300, 2}}},
        PageCase{"EarlierStretchPutInPlace",
                 {{50, 1}, {150, 4}, {150, 4}, {20, 1}},
                 4,
                 {{20, 1}, {50, 1}, {100, 1}, {100, 1}, {100, 2}, {150, 4}, {150, 4}, {200, 1}}},
        PageCase{"RowsOutOfOrder",
                 {{300, 1}, {100, 1}, {250, 1}, {100, 1}, {100, 1}},
                 3,
                 {{100, 1}, {100, 1}, {100, 2}, {100, 1}, {200, 1}, {250, 1}, {300, 1}}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

TEST(DeviceTrackTest, EventsOfOneMomentTakeTheEndIntoAccount) {
    TestDeviceTrack track;
    Event* held = NewEvent(0, 100);
    // Overrides the helper's end of 101, making this event identical to the second row below.
    held->end = DateTime(100);
    track.InsertEvent(held);
    std::vector<Event*> page = {NewEvent(0, 100), NewEvent(0, 100)};
    // The differing row comes first on purpose. A merge that went by begin and type alone would
    // skip this one and keep the other, leaving an end of 100 at the back instead of 160.
    page[0]->end = DateTime(160);
    page[1]->end = DateTime(100);
    EXPECT_EQ(track.MergeEventPage(page), 1u);
    ASSERT_EQ(track.EventListSize(), 2u);
    EXPECT_EQ(track.Events().back()->end.seconds, 160u);
}

// A track with recordings 10 [100-200], 20 [300-400], 30 [500-600], marks cleared.
class MergeRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        track.InsertRecording(NewRecording(10, 100, 200));
        track.InsertRecording(NewRecording(20, 300, 400));
        track.InsertRecording(NewRecording(30, 500, 600));
        // Clears the marks left by the insertions, so the change list shows only what the merge
        // did.
        track.ResetModified();
    }
    TestDeviceTrack track;
};

// A recording that had no clips at the last search: the announced one is its first.
TEST_F(MergeRecordingTest, EmptyTrackTakesTheRecording) {
    for (DWORD id : {kNoId, DWORD{44}}) {
        TestDeviceTrack empty;
        Recording change = Changed(id, 100, 200);
        EXPECT_TRUE(empty.MergeRecording(change));
        ASSERT_EQ(empty.RecordingListSize(), 1u);
        EXPECT_EQ(empty.OrderIds(), (std::vector<DWORD>{change.id}));
        EXPECT_EQ(empty.ListedIds(), (std::vector<DWORD>{change.id}));
        if (id == kNoId) {
            EXPECT_NE(change.id & kAssignedBit, 0u);
        }
        EXPECT_EQ(empty.Find(change.id)->end.seconds, 200u);
    }
}

// A known identifier wins over the time order: the recording now begins at 700, after the others,
// yet keeps its first place. The list is therefore not sorted by begin after such a merge.
TEST_F(MergeRecordingTest, KnownIdentifierIsUpdatedInPlaceEvenWhenItsBeginMoved) {
    Recording change = Changed(10, 700, 800, 1800);
    EXPECT_TRUE(track.MergeRecording(change));
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{10, 20, 30}));
    const Recording* merged = track.Find(10);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->begin.seconds, 700u);
    EXPECT_EQ(merged->end.seconds, 800u);
    EXPECT_EQ(merged->flags, 0xF1A9u);
    EXPECT_EQ(merged->utcOffset, 1800);
    EXPECT_TRUE(merged->modified);
    EXPECT_EQ(change.id, 10u);

    // The recording is still marked from the first merge, so the second updates it without listing
    // it again.
    Recording again = Changed(10, 710, 810);
    track.MergeRecording(again);
    EXPECT_EQ(track.ListedIds(), (std::vector<DWORD>{10})) << "listed once while marked";
}

TEST_F(MergeRecordingTest, ZeroTimesMoveTheRecordingBeforeEveryLaterBegin) {
    // A begin and end of zero are the exception to updating in place: the recording is taken out
    // and put back by its new begin, 0, ahead of the one at 100.
    Recording change = Changed(30, 0, 0, 0);
    EXPECT_TRUE(track.MergeRecording(change));
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{30, 10, 20}));
    EXPECT_EQ(change.id, 30u);

    // The offset of 900 does not change its place: the begin is 0 like that of recording 30, so it
    // goes behind that one and before 100.
    Recording second = Changed(20, 0, 0, 900);
    track.MergeRecording(second);
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{30, 20, 10}))
        << "after the recording whose begin is equal";
}

TEST_F(MergeRecordingTest, ZeroTimesWithNegativeOffsetRemoveTheRecordingButKeepItListed) {
    // Zero times with an offset of -900 lie before 2000 in local time, which insertion does not
    // keep, so the recording leaves the ordered list.
    Recording change = Changed(20, 0, 0, -900);
    EXPECT_TRUE(track.MergeRecording(change));
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{10, 30}));
    EXPECT_EQ(change.id, 20u);

    // Still listed as changed, and still a valid record until the marks are reset.
    ASSERT_FALSE(track.modifiedRecordings->Empty());
    // The loop would pass over an empty list without checking anything, hence the assertion before
    // it. The change list must keep the removed record alive, because it is the one place from
    // which the removal can still be read.
    for (const Recording* listed : *track.modifiedRecordings) {
        EXPECT_EQ(listed->id, 20u);
        EXPECT_TRUE(listed->modified);
        EXPECT_EQ(listed->utcOffset, -900);
    }
    track.ResetModified();
    EXPECT_TRUE(track.modifiedRecordings->Empty());
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{10, 30}));
}

TEST_F(MergeRecordingTest, RemovedRecordingIsFreedByClearRecordingsToo) {
    Recording change = Changed(10, 0, 0, -3600);
    track.MergeRecording(change);
    // Called with the marks still set, so clearing has to deal with a record that is in the change
    // list but no longer in the ordered one.
    track.ClearRecordings();
    EXPECT_EQ(track.RecordingListSize(), 0u);
    EXPECT_TRUE(track.modifiedRecordings->Empty());
}

TEST_F(MergeRecordingTest, BeginInsideTheLastRecordingExtendsIt) {
    Recording change = Changed(kNoId, 550, 900);
    EXPECT_TRUE(track.MergeRecording(change));
    // The identifier of the recording that was extended is written back, so the caller knows which
    // one changed although the change named none.
    EXPECT_EQ(change.id, 30u);
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{10, 20, 30}));
    EXPECT_EQ(track.Find(30)->end.seconds, 900u);
    EXPECT_EQ(track.Find(30)->begin.seconds, 500u);
    EXPECT_EQ(track.Find(30)->flags, 0x1000u + 30) << "only the end is taken over";
    EXPECT_EQ(track.ListedIds(), (std::vector<DWORD>{30}));
}

TEST_F(MergeRecordingTest, BeginInsideAnEarlierRecordingExtendsThatOne) {
    // 150 lies within recording 10, 100 to 200. The search is not limited to the last recording.
    Recording change = Changed(kNoId, 150, 250);
    EXPECT_TRUE(track.MergeRecording(change));
    EXPECT_EQ(change.id, 10u);
    EXPECT_EQ(track.Find(10)->end.seconds, 250u);
    EXPECT_EQ(track.RecordingListSize(), 3u);
}

TEST_F(MergeRecordingTest, BeginAfterTheLastEndMakesANewRecording) {
    // 601 is one second past the last end, so no recording contains it. The assigned identifier
    // comes back in the change.
    Recording change = Changed(kNoId, 601, 700);
    EXPECT_TRUE(track.MergeRecording(change));
    EXPECT_NE(change.id & kAssignedBit, 0u);
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{10, 20, 30, change.id}));
    EXPECT_EQ(track.ListedIds(), (std::vector<DWORD>{change.id}));
    EXPECT_TRUE(track.Find(change.id)->modified);
}

TEST_F(MergeRecordingTest, BeginBeforeEveryRecordingMakesANewRecordingAtTheFront) {
    // A begin of 50 lies before the first recording, so there is none for it to extend.
    Recording change = Changed(kNoId, 50, 60);
    EXPECT_TRUE(track.MergeRecording(change));
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{change.id, 10, 20, 30}));
}

// A record without identifier against recordings 10 [100-200], 20 [300-400], 30 [500-600]:
// the recording it begins in takes it and never ends earlier for it; one that begins at a
// recording's end is a recording of its own, also right after it.
struct SpanCase {
    const char* name;
    DWORD begin;
    DWORD end;
    DWORD holder;  // the recording that takes the record, or kNoId for a new one
    bool changed;
    std::vector<DWORD> ends;  // the ends of the recordings in list order afterwards
};

void PrintTo(const SpanCase& c, std::ostream* out) { *out << c.name; }

class SpanMatchTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanMatchTest, TheHolderGrowsOrANewRecordingIsMade) {
    const SpanCase& c = GetParam();
    TestDeviceTrack track;
    track.InsertRecording(NewRecording(10, 100, 200));
    track.InsertRecording(NewRecording(20, 300, 400));
    track.InsertRecording(NewRecording(30, 500, 600));
    track.ResetModified();

    Recording change = Changed(kNoId, c.begin, c.end);
    EXPECT_EQ(track.MergeRecording(change), c.changed);
    std::vector<DWORD> ends;
    for (const Recording* recording : track.Recordings()) ends.push_back(recording->end.seconds);
    EXPECT_EQ(ends, c.ends);
    if (c.holder == kNoId) {
        ASSERT_EQ(track.RecordingListSize(), 4u);
        EXPECT_NE(change.id & kAssignedBit, 0u);
        ASSERT_NE(track.Find(change.id), nullptr);
        EXPECT_EQ(track.Find(change.id)->begin.seconds, c.begin);
        EXPECT_EQ(track.ListedIds(), (std::vector<DWORD>{change.id}));
    } else {
        EXPECT_EQ(change.id, c.holder);
        EXPECT_EQ(track.ListedIds(),
                  c.changed ? std::vector<DWORD>{c.holder} : std::vector<DWORD>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpanMatchTest,
    ::testing::Values(
        SpanCase{"InsideEndingEarlier", 150, 160, 10, false, {200, 400, 600}},
        SpanCase{"InsideEndingLater", 150, 250, 10, true, {250, 400, 600}},
        SpanCase{"AtTheBeginEndingEarlier", 300, 300, 20, false, {200, 400, 600}},
        SpanCase{"InsideTheLastEndingEarlier", 599, 599, 30, false, {200, 400, 600}},
        SpanCase{"AtAnEnd", 200, 300, kNoId, true, {200, 300, 400, 600}},
        SpanCase{"AtAnEndReachingPastTheNext", 400, 700, kNoId, true, {200, 400, 700, 600}},
        SpanCase{"AtTheLastEnd", 600, 700, kNoId, true, {200, 400, 600, 700}},
        SpanCase{"BetweenTwo", 250, 260, kNoId, true, {200, 260, 400, 600}}),
    [](const ::testing::TestParamInfo<SpanCase>& info) { return info.param.name; });

TEST_F(MergeRecordingTest, UnknownIdentifierIsInsertedInOrder) {
    // The begin of 350 lies within recording 20, but extending by time is only for changes without
    // an identifier. One that names itself becomes a recording of its own.
    Recording change = Changed(44, 350, 360);
    EXPECT_TRUE(track.MergeRecording(change));
    EXPECT_EQ(change.id, 44u);
    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{10, 20, 44, 30}));
}

// True does not promise that the track holds the recording. With offset -3600 both times fall
// below zero and insertion drops it, but the change still ends up with an identifier.
TEST_F(MergeRecordingTest, NewRecordingWhollyBefore2000IsDroppedAndStillNamed) {
    Recording unnamed = Changed(kNoId, 10, 20, -3600);
    EXPECT_TRUE(track.MergeRecording(unnamed));
    EXPECT_NE(unnamed.id & kAssignedBit, 0u) << "the identifier the dropped copy was given";

    Recording named = Changed(45, 10, 20, -3600);
    EXPECT_TRUE(track.MergeRecording(named));
    EXPECT_EQ(named.id, 45u);

    EXPECT_EQ(track.OrderIds(), (std::vector<DWORD>{10, 20, 30}));
    EXPECT_TRUE(track.ListedIds().empty());
}

TEST(DeviceTrackTest, ClearEmptiesListsAndChangeLists) {
    TestDeviceTrack track;
    track.InsertRecording(NewRecording(1, 10, 20));
    track.InsertEvent(NewEvent(2, 10));
    // Each clear touches its own kind only, so the recording must survive this one.
    track.ClearEvents();
    EXPECT_EQ(track.EventListSize(), 0u);
    EXPECT_TRUE(track.modifiedEvents->Empty());
    EXPECT_EQ(track.RecordingListSize(), 1u);
    track.ClearRecordings();
    EXPECT_EQ(track.RecordingListSize(), 0u);
    EXPECT_TRUE(track.modifiedRecordings->Empty());
}

TEST(DeviceTrackTest, CopyToGivesTheTargetEveryRecordAllMarked) {
    TestDeviceTrack track(7);
    track.encoding = 4;
    track.line = 3;
    track.address = 0x0100000A;
    track.name[0] = 'T';
    track.name[1] = 0;
    track.status = StatusComplete;
    track.InsertRecording(NewRecording(2, 200, 300));
    track.InsertRecording(NewRecording(1, 100, 150));
    track.InsertEvent(NewEvent(5, 120));
    track.InsertEvent(NewEvent(6, 130));
    // Cleared so that the marks found in the target can only have been set by CopyTo itself.
    track.ResetModified();

    TestTrack target;
    target.id = 7;
    // A record the device track does not know; it must be gone afterwards, since a copy replaces
    // the target's content instead of merging into it.
    Recording stale = MakeRecording(99, 1, 2);
    target.UpdateRecording(stale);
    // Set to the opposite of the device track's flag, so that the check below shows it being
    // overwritten.
    target.modified = true;

    track.CopyTo(target);
    EXPECT_EQ(target.RecordingIds(), (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(target.MarkedRecordingIds(), (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(target.MarkedEventIds(), (std::vector<DWORD>{5, 6}));
    // The target must not refer to the device track's records, which can be freed while the copy
    // lives on.
    EXPECT_TRUE(target.MarksPointIntoArrays());
    EXPECT_EQ(target.eventCount, 2);
    EXPECT_FALSE(target.modified) << "the track's own flag is that of the device track";
    EXPECT_EQ(target.encoding, 4);
    EXPECT_EQ(target.line, 3);
    EXPECT_EQ(target.address, 0x0100000Au);
    EXPECT_EQ(target.status, StatusComplete);
    EXPECT_EQ(target.name[0], 'T');
    EXPECT_FALSE(track.Recordings().front()->modified) << "the device track's marks stay";
}

TEST(DeviceTrackTest, UpdateToMergesOnlyTheMarkedRecords) {
    TestDeviceTrack track(7);
    track.InsertRecording(NewRecording(1, 100, 150));
    track.InsertRecording(NewRecording(2, 200, 300));
    track.InsertEvent(NewEvent(5, 120));
    TestTrack target;
    track.CopyTo(target);
    // Both sides start without marks, so whatever is marked later comes from the changes below.
    target.ResetModified();
    track.ResetModified();

    track.encoding = 1;
    track.status = StatusComplete;
    // Line and address are changed only after the copy, so the target's zeros show that an update
    // leaves them alone.
    track.line = 9;
    track.address = 0x0A0B0C0D;
    track.name[0] = 'N';
    track.name[1] = 0;
    // It begins at 150, between recordings 1 and 2, so the target has to insert it in the middle
    // of its array.
    track.InsertRecording(NewRecording(3, 150, 160));
    Recording change = Changed(2, 200, 333);
    track.MergeRecording(change);
    track.InsertEvent(NewEvent(6, 130));

    track.UpdateTo(target);
    EXPECT_EQ(target.RecordingIds(), (std::vector<DWORD>{1, 3, 2}));
    // Recording 1 was not marked in the device track, so it stays in the target unmarked.
    EXPECT_EQ(target.MarkedRecordingIds(), (std::vector<DWORD>{3, 2}));
    EXPECT_EQ(target.recordings[2].end.seconds, 333u);
    EXPECT_EQ(target.MarkedEventIds(), (std::vector<DWORD>{6}));
    EXPECT_EQ(target.eventCount, 2);
    EXPECT_EQ(target.encoding, 1);
    EXPECT_EQ(target.status, StatusComplete);
    EXPECT_EQ(target.name[0], 'N');
    EXPECT_EQ(target.line, 0) << "number, line and address stay as the target has them";
    EXPECT_EQ(target.address, 0u);
}

TEST(DeviceTrackTest, SendMarksLoadingUnlessCompleteAndSendsTheLow16Bits) {
    velto::testing::ScriptedDevice device("decode-device-track-send");
    VeltoClient client(device.address().c_str(), 0, 0);
    // A manual-reset event, initially not signalled: it stays signalled after a wait until it is
    // reset.
    HANDLE replied = CreateEvent(NULL, TRUE, FALSE, NULL);
    {
        // The inner block ends the track's life before the event it was given is closed. Number
        // 0x10003 needs more than 16 bits, so the request carries 3.
        DeviceTrack track(0x10003, replied);
        track.Send(&client);
        EXPECT_EQ(track.GetStatus(), StatusLoading);
        velto::testing::ScriptedRequest request = device.NextRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(request.opcode, kOpcodeFileInfo);
        EXPECT_EQ(request.number, 3);
        EXPECT_TRUE(request.payload.empty());
        device.Reply(request);
        // The reply must be in before the same track is sent again or destroyed.
        ASSERT_EQ(WaitForSingleObject(replied, 20000), WAIT_OBJECT_0);

        // Without the reset the second wait would return at once on the first reply's signal.
        ResetEvent(replied);
        // A complete track that is asked for again keeps its status, where any other would be
        // marked as loading.
        track.status = StatusComplete;
        track.Send(&client);
        EXPECT_EQ(track.GetStatus(), StatusComplete);
        request = device.NextRequest();
        ASSERT_TRUE(request);
        device.Reply(request);
        ASSERT_EQ(WaitForSingleObject(replied, 20000), WAIT_OBJECT_0);
    }
    CloseHandle(replied);
}

}  // namespace
}  // namespace mdb
}  // namespace velto
