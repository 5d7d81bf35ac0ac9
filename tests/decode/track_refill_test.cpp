// Refilling a cache track from the device track of a new search, and the identifiers carried
// from one search's device tracks to the next: what counts as a change, which marks stay, and
// which records keep their identifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <velto/mdb/status.h>

#include "mdb/device/carried_identifiers.h"
#include "mdb/device/device_track.h"
#include "mdb/record_list.h"
#include "mdb/test_track.h"

namespace velto {
namespace mdb {
namespace {

const DWORD kNoId = 0xFFFFFFFF;
const DWORD kAssignedBit = 0x80000000;

Recording* NewRecording(DWORD id, DWORD begin, DWORD end) {
    Recording* recording = new Recording();
    recording->id = id;
    recording->begin = DateTime(begin);
    recording->end = DateTime(end);
    recording->encoding = 4;
    recording->flags = 0x100 + id;
    return recording;
}

Event* NewEvent(DWORD id, DWORD begin) {
    Event* event = new Event();
    event->id = id;
    event->type = EventTypeCode448;
    event->begin = DateTime(begin);
    event->end = DateTime(begin);
    return event;
}

// The device's records: recordings 1 (100-200), 2 (300-400) and 3 (500-600), events 7 and 8.
std::unique_ptr<DeviceTrack> Device(const std::function<void(DeviceTrack&)>& edit = nullptr) {
    std::unique_ptr<DeviceTrack> track(new DeviceTrack(4, NULL));
    track->InsertRecording(NewRecording(1, 100, 200));
    track->InsertRecording(NewRecording(2, 300, 400));
    track->InsertRecording(NewRecording(3, 500, 600));
    track->InsertEvent(NewEvent(7, 110));
    track->InsertEvent(NewEvent(8, 310));
    if (edit) edit(*track);
    track->status = StatusComplete;
    return track;
}

struct RefillCase {
    std::string name;
    // What the device track of the new search holds instead of the old one's records.
    std::function<void(DeviceTrack&)> edit;
    // Whether the host took the first fill in (its marks were reset).
    bool acknowledged;
    bool changed;
    std::vector<DWORD> recordings;
    std::vector<DWORD> markedRecordings;  // in the order of the change list
    std::vector<DWORD> markedEvents;
};

class TrackRefillTest : public ::testing::TestWithParam<RefillCase> {};

TEST_P(TrackRefillTest, OnlyNewChangedOrGoneRecordsAreChanges) {
    const RefillCase& c = GetParam();
    TestTrack cache;
    Device()->CopyTo(cache);
    if (c.acknowledged) cache.ResetModified();
    cache.modified = false;
    const Recording* before = cache.recordings;

    std::unique_ptr<DeviceTrack> next = Device(c.edit);
    next->name[0] = 'N';
    next->name[1] = 0;
    EXPECT_EQ(next->RefillTo(cache), c.changed);
    EXPECT_EQ(cache.RecordingIds(), c.recordings);
    EXPECT_EQ(cache.MarkedRecordingIds(), c.markedRecordings);
    EXPECT_EQ(cache.MarkedEventIds(), c.markedEvents);
    EXPECT_TRUE(cache.MarksPointIntoArrays());
    for (int i = 0; i < cache.recordingCount; ++i) {
        const std::vector<DWORD>& marked = c.markedRecordings;
        const bool listed =
            std::find(marked.begin(), marked.end(), cache.recordings[i].id) != marked.end();
        EXPECT_EQ(cache.recordings[i].modified, listed) << "recording " << cache.recordings[i].id;
    }
    EXPECT_EQ(cache.modified, c.changed);
    EXPECT_EQ(cache.status, StatusComplete);
    EXPECT_EQ(cache.name[0], 'N') << "the track's own fields follow in any case";
    if (!c.changed) {
        EXPECT_EQ(cache.recordings, before) << "an equal list leaves the array";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackRefillTest,
    ::testing::Values(
        RefillCase{"Same", nullptr, true, false, {1, 2, 3}, {}, {}},
        RefillCase{"SameUnacknowledged", nullptr, false, false, {1, 2, 3}, {1, 2, 3}, {7, 8}},
        RefillCase{"OneChanged",
                   [](DeviceTrack& t) {
                       Recording change = *t.Recordings().back();
                       change.end = DateTime(650);
                       t.MergeRecording(change);
                   },
                   true,
                   true,
                   {1, 2, 3},
                   {3},
                   {}},
        RefillCase{"FlagsChanged",
                   [](DeviceTrack& t) {
                       Recording change = *t.Recordings().front();
                       change.flags = 0x20800000;
                       t.MergeRecording(change);
                   },
                   true,
                   true,
                   {1, 2, 3},
                   {1},
                   {}},
        RefillCase{"OneNew",
                   [](DeviceTrack& t) { t.InsertRecording(NewRecording(9, 250, 260)); },
                   true,
                   true,
                   {1, 9, 2, 3},
                   {9},
                   {}},
        RefillCase{"OneGone",
                   [](DeviceTrack& t) {
                       t.ClearRecordings();
                       t.InsertRecording(NewRecording(1, 100, 200));
                       t.InsertRecording(NewRecording(3, 500, 600));
                   },
                   true,
                   true,
                   {1, 3},
                   {},
                   {}},
        // A change of a record the host has not taken in keeps its place in the change list.
        RefillCase{"ChangedUnacknowledged",
                   [](DeviceTrack& t) {
                       Recording change = *t.Recordings().front();
                       change.end = DateTime(250);
                       t.MergeRecording(change);
                       t.InsertRecording(NewRecording(9, 700, 800));
                   },
                   false,
                   true,
                   {1, 2, 3, 9},
                   {1, 2, 3, 9},
                   {7, 8}},
        RefillCase{"OneNewEvent",
                   [](DeviceTrack& t) { t.InsertEvent(NewEvent(5, 900)); },
                   true,
                   true,
                   {1, 2, 3},
                   {},
                   {5}},
        RefillCase{
            "EventsGone", [](DeviceTrack& t) { t.ClearEvents(); }, true, true, {1, 2, 3}, {}, {}}),
    [](const ::testing::TestParamInfo<RefillCase>& info) { return info.param.name; });

TEST(TrackRefillTest, EventArrayKeepsItsCapacityRule) {
    TestTrack cache;
    Device()->CopyTo(cache);
    cache.ResetModified();
    std::unique_ptr<DeviceTrack> next = Device([](DeviceTrack& t) {
        for (DWORD i = 0; i < 300; ++i) t.InsertEvent(NewEvent(100 + i, 1000 + i));
    });
    EXPECT_TRUE(next->RefillTo(cache));
    EXPECT_EQ(cache.eventCount, 302);
    // Grown as AllocEvents grows it: the count rounded up to 256, at least twice the old 256.
    EXPECT_EQ(cache.eventCapacity, 512) << "grown as AllocEvents does";
    EXPECT_EQ(cache.MarkedEventIds().size(), 300u);
    EXPECT_TRUE(cache.MarksPointIntoArrays());
}

// Records without identifiers (recorder clips, events) keep theirs across searches by begin.
TEST(CarriedIdentifiersTest, RecordsOfTheSameBeginKeepTheirIdentifiers) {
    std::list<DeviceTrack*> old;
    DeviceTrack* first = new DeviceTrack(4, NULL);
    old.push_back(first);
    first->InsertRecording(NewRecording(kNoId, 100, 200));
    first->InsertRecording(NewRecording(kNoId, 300, 400));
    first->InsertRecording(NewRecording(55, 500, 600));  // the device's own: not carried
    first->InsertRecording(NewRecording(kNoId, 700, 710));
    first->InsertRecording(NewRecording(kNoId, 700, 720));  // two clips of one begin
    first->InsertEvent(NewEvent(0, 110));
    first->status = StatusComplete;
    std::vector<DWORD> ids;
    for (const Recording* recording : first->Recordings()) ids.push_back(recording->id);
    const DWORD eventId = first->Events().front()->id;
    ASSERT_TRUE(ids[0] & kAssignedBit);

    CarriedIdentifiers carried;
    carried.Keep(old, 16);
    delete first;
    EXPECT_TRUE(carried.Take(5).recordings.empty()) << "another track has none";

    DeviceTrack next(4, NULL);
    next.CarryIdentifiers(carried.Take(4));
    EXPECT_TRUE(carried.Take(4).recordings.empty()) << "handed over once";
    next.InsertRecording(NewRecording(kNoId, 300, 450));  // still there, ends later
    next.InsertRecording(NewRecording(kNoId, 100, 200));
    next.InsertRecording(NewRecording(kNoId, 100, 200));  // a second clip of that begin
    next.InsertRecording(NewRecording(kNoId, 500, 600));  // where the device's clip was
    next.InsertRecording(NewRecording(kNoId, 700, 710));
    next.InsertRecording(NewRecording(kNoId, 700, 720));
    next.InsertEvent(NewEvent(0, 110));
    std::vector<DWORD> now;
    for (const Recording* recording : next.Recordings()) now.push_back(recording->id);
    ASSERT_EQ(now.size(), 6u);
    EXPECT_EQ(now[0], ids[0]);
    EXPECT_NE(now[1], ids[0]) << "an identifier is handed out once";
    EXPECT_NE(now[1], ids[1]);
    EXPECT_EQ(now[2], ids[1]);
    EXPECT_NE(now[3], 55u) << "a device's own identifier is not carried";
    EXPECT_EQ(now[4], ids[3]) << "clips of one begin keep theirs in their order";
    EXPECT_EQ(now[5], ids[4]);
    EXPECT_EQ(next.Events().front()->id, eventId);
}

// A search that ends before its track list came hands nothing to a track: what was kept stays
// kept for the search after it, within the limit of tracks, the tracks' own first.
TEST(CarriedIdentifiersTest, ASearchEndedBeforeItsListPassesEverythingOn) {
    std::list<DeviceTrack*> old;
    for (ULONG number : {4ul, 5ul, 6ul}) {
        DeviceTrack* track = new DeviceTrack(number, NULL);
        track->InsertRecording(NewRecording(kNoId, 100 * number, 100 * number + 50));
        track->status = StatusComplete;
        old.push_back(track);
    }
    CarriedIdentifiers carried;
    carried.Keep(old, 16);
    const DWORD idOfFive = (*std::next(old.begin()))->Recordings().front()->id;
    for (DeviceTrack* track : old) delete track;

    carried.Keep(std::list<DeviceTrack*>(), 16);  // the first request failed
    carried.Keep(std::list<DeviceTrack*>(), 16);  // and so did the one after it
    DeviceTrack five(5, NULL);
    five.CarryIdentifiers(carried.Take(5));
    five.InsertRecording(NewRecording(kNoId, 500, 550));
    EXPECT_EQ(five.Recordings().front()->id, idOfFive);

    // A search that listed track 5 only, then began again: 4 and 6 still wait for their
    // tracks; with room for two tracks, track 5's own come first.
    std::list<DeviceTrack*> listed{&five};
    carried.Keep(listed, 2);
    EXPECT_FALSE(carried.Take(5).recordings.empty());
    const bool four = !carried.Take(4).recordings.empty();
    const bool six = !carried.Take(6).recordings.empty();
    EXPECT_NE(four, six) << "one of them fits beside track 5";
}

// A track that was not filled again (its refill failed) keeps what it was handed for the next
// search; a filled one keeps only what it holds.
TEST(CarriedIdentifiersTest, AnUnfilledTrackPassesItsIdentifiersOn) {
    DeviceTrack first(4, NULL);
    first.InsertRecording(NewRecording(kNoId, 100, 200));
    first.InsertRecording(NewRecording(kNoId, 300, 400));
    first.status = StatusComplete;
    const TrackIdentifiers kept = first.KeptIdentifiers();
    ASSERT_EQ(kept.recordings.size(), 2u);

    DeviceTrack unfilled(4, NULL);
    unfilled.CarryIdentifiers(kept);
    unfilled.status = StatusLoading;
    EXPECT_EQ(unfilled.KeptIdentifiers().recordings, kept.recordings);

    DeviceTrack filled(4, NULL);
    filled.CarryIdentifiers(kept);
    filled.InsertRecording(NewRecording(kNoId, 300, 400));
    filled.status = StatusComplete;
    const TrackIdentifiers passed = filled.KeptIdentifiers();
    ASSERT_EQ(passed.recordings.size(), 1u) << "the clip that is gone is not carried further";
    EXPECT_EQ(passed.recordings.begin()->second, kept.recordings.at(KeyOfTime(DateTime(300))));
}

}  // namespace
}  // namespace mdb
}  // namespace velto
