// The recording store of a device track: the begin order whatever order the recordings come
// in, late arrivals placed without moving a recording from its address, a recording whose new
// begin breaks the order, lookups by identifier with and without the index, the recordings
// that are not kept, and the holder of a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mdb/device/recording_store.h"
#include "mdb/record_list.h"

namespace velto {
namespace mdb {
namespace {

struct Clip {
    DWORD id;
    DWORD begin;
    DWORD end;
};

Recording Made(const Clip& clip, USHORT milliseconds = 0) {
    Recording recording;
    recording.id = clip.id;
    recording.begin = DateTime(clip.begin, milliseconds);
    recording.end = DateTime(clip.end);
    return recording;
}

class StoreFixture {
public:
    StoreFixture() : store(&changes) {}

    // Every recording of `clips` in turn, copied or placed from a node of the store.
    void AddAll(const std::vector<Clip>& clips, bool fromNodes) {
        for (const Clip& clip : clips) {
            changes.Reserve(1);
            if (!fromNodes) {
                store.Add(Made(clip));
                continue;
            }
            Recording* recording = store.NewRecording();
            *recording = Made(clip);
            RecordingStore::Position node;
            ASSERT_TRUE(store.FindUnplaced(recording, &node));
            store.Place(node);
        }
    }
    std::vector<DWORD> Ids() const {
        std::vector<DWORD> ids;
        for (const Recording* recording : store.Recordings()) ids.push_back(recording->id);
        return ids;
    }

    RecordList<Recording> changes;
    RecordingStore store;
};

// The ids of `clips` in begin order, equal begins in the order they came.
std::vector<DWORD> BeginOrder(std::vector<Clip> clips) {
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip& a, const Clip& b) { return a.begin < b.begin; });
    std::vector<DWORD> ids;
    for (const Clip& clip : clips) ids.push_back(clip.id);
    return ids;
}

TEST(RecordingStoreTest, ReadsInBeginOrderWhateverTheOrderTheyCameIn) {
    const struct {
        std::string name;
        std::vector<Clip> clips;
    } cases[] = {
        {"rising", {{1, 10, 20}, {2, 20, 30}, {3, 30, 40}, {4, 40, 50}}},
        {"newest first", {{1, 40, 50}, {2, 30, 40}, {3, 20, 30}, {4, 10, 20}}},
        {"mixed", {{1, 30, 40}, {2, 10, 20}, {3, 40, 50}, {4, 20, 30}, {5, 5, 6}}},
        {"equal begins", {{1, 20, 30}, {2, 10, 20}, {3, 20, 25}, {4, 10, 12}, {5, 20, 21}}},
        {"late after many", {{1, 10, 11}, {2, 11, 12}, {3, 12, 13}, {4, 13, 14}, {5, 0, 1}}},
    };
    for (const auto& c : cases) {
        for (const bool fromNodes : {false, true}) {
            SCOPED_TRACE(c.name + (fromNodes ? ", placed from nodes" : ", copied"));
            StoreFixture fixture;
            fixture.AddAll(c.clips, fromNodes);
            EXPECT_EQ(fixture.Ids(), BeginOrder(c.clips));
            EXPECT_EQ(fixture.store.Size(), c.clips.size());
            EXPECT_EQ(fixture.changes.Size(), c.clips.size()) << "every placed one is a change";
        }
    }
}

TEST(RecordingStoreTest, MillisecondsOrderRecordingsOfOneSecond) {
    StoreFixture fixture;
    fixture.changes.Reserve(3);
    fixture.store.Add(Made({1, 10, 20}, 500));
    fixture.store.Add(Made({2, 10, 20}, 999));
    fixture.store.Add(Made({3, 10, 20}, 0));
    EXPECT_EQ(fixture.Ids(), (std::vector<DWORD>{3, 1, 2}));
}

TEST(RecordingStoreTest, ALateArrivalKeepsEveryRecordingAtItsAddress) {
    StoreFixture fixture;
    fixture.AddAll({{1, 10, 20}, {2, 30, 40}}, true);
    std::vector<const Recording*> before;
    for (const Recording* recording : fixture.store.Recordings()) before.push_back(recording);
    fixture.AddAll({{3, 20, 30}, {4, 0, 5}}, false);
    std::vector<const Recording*> after;
    for (const Recording* recording : fixture.store.Recordings()) after.push_back(recording);
    ASSERT_EQ(fixture.Ids(), (std::vector<DWORD>{4, 1, 3, 2}));
    EXPECT_EQ(after[1], before[0]);
    EXPECT_EQ(after[3], before[1]);
    // The changes point at the recordings where they lie, late ones included.
    std::vector<const Recording*> listed(fixture.changes.begin(), fixture.changes.end());
    EXPECT_EQ(listed, (std::vector<const Recording*>{after[1], after[3], after[2], after[0]}));
}

TEST(RecordingStoreTest, ABeginChangedInPlacePlacesArrivalsByAWalkUntilTheOrderHoldsAgain) {
    StoreFixture fixture;
    fixture.AddAll({{1, 10, 11}, {2, 20, 21}, {3, 30, 31}}, false);
    // Recording 2 begins at 40 by now, in its old place: the order is broken, and an arrival
    // goes before the first recording that begins later than it.
    fixture.store.Overwrite(fixture.store.Find(2), Made({2, 40, 41}));
    EXPECT_EQ(fixture.Ids(), (std::vector<DWORD>{1, 2, 3})) << "it keeps its place";
    fixture.AddAll({{4, 35, 36}}, false);
    EXPECT_EQ(fixture.Ids(), (std::vector<DWORD>{1, 4, 2, 3}));
    // Recording 3 begins after recording 2 by now: the order holds again, and an arrival
    // earlier than the last recording waits for the next reader, which puts it in its place.
    fixture.store.Overwrite(fixture.store.Find(3), Made({3, 50, 51}));
    fixture.AddAll({{5, 12, 13}, {6, 45, 46}}, false);
    EXPECT_EQ(fixture.Ids(), (std::vector<DWORD>{1, 5, 4, 2, 6, 3}));
}

TEST(RecordingStoreTest, FindsTheFirstRecordingOfAnIdentifierWithOrWithoutTheIndex) {
    StoreFixture fixture;
    // Identifier 7 twice, the second begins earlier: the first in the order is the one found.
    fixture.AddAll({{5, 10, 11}, {7, 30, 31}, {6, 20, 21}, {7, 15, 16}, {8, 40, 41}}, false);
    const struct {
        DWORD id;
        DWORD begin;  // of the recording found; 0 for none
    } cases[] = {{5, 10}, {6, 20}, {7, 15}, {8, 40}, {9, 0}};
    // The first lookups walk the order, the later ones read the index built meanwhile; after
    // the changes are taken the walk comes back.
    for (int round = 0; round < 3; ++round) {
        for (int lookup = 0; lookup < 4; ++lookup) {
            for (const auto& c : cases) {
                SCOPED_TRACE("round " + std::to_string(round) + ", id " + std::to_string(c.id));
                const RecordingStore::Position found = fixture.store.Find(c.id);
                if (c.begin == 0) {
                    EXPECT_TRUE(found == fixture.store.None());
                } else {
                    ASSERT_FALSE(found == fixture.store.None());
                    EXPECT_EQ(found->begin.seconds, c.begin);
                }
            }
        }
        if (round == 1) fixture.store.ChangesTaken();
    }
}

TEST(RecordingStoreTest, ARecordingNotKeptStaysValidUntilTheChangesAreTaken) {
    StoreFixture fixture;
    fixture.AddAll({{1, 10, 11}, {2, 20, 21}, {3, 30, 31}}, false);
    for (int lookup = 0; lookup < 12; ++lookup) fixture.store.Find(1);  // indexed by now
    const RecordingStore::Position gone = fixture.store.Find(2);
    const Recording* address = &*gone;
    fixture.store.Unplace(gone);
    fixture.store.Drop(gone, true);
    EXPECT_TRUE(fixture.store.IsRetired(address));
    EXPECT_EQ(address->id, 2u) << "still readable through the changes";
    EXPECT_TRUE(fixture.store.Find(2) == fixture.store.None()) << "out of the index too";
    EXPECT_EQ(fixture.Ids(), (std::vector<DWORD>{1, 3}));
    fixture.store.ChangesTaken();
    EXPECT_FALSE(fixture.store.IsRetired(address));

    // One never listed is freed at once.
    Recording* unkept = fixture.store.NewRecording();
    RecordingStore::Position node;
    ASSERT_TRUE(fixture.store.FindUnplaced(unkept, &node));
    fixture.store.Drop(node, false);
    EXPECT_FALSE(fixture.store.FindUnplaced(unkept, &node));
    EXPECT_FALSE(fixture.store.IsRetired(unkept));
    EXPECT_EQ(fixture.Ids(), (std::vector<DWORD>{1, 3}));
}

TEST(RecordingStoreTest, TheHolderOfATimeIsTheLastRecordingNotLaterThatCoversIt) {
    StoreFixture fixture;
    fixture.AddAll({{1, 10, 20}, {2, 30, 40}, {3, 40, 40}}, false);
    const struct {
        DWORD time;
        DWORD holder;  // 0 for none
    } cases[] = {
        {5, 0},   // before every recording
        {10, 1},  // at a begin
        {15, 1},  // inside
        {20, 0},  // at an end
        {25, 0},  // between two
        {39, 2},  // inside the second
        {40, 3},  // at the begin of an empty one, which is the last not later
        {45, 0},  // after the last
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("time " + std::to_string(c.time));
        const RecordingStore::Position holder = fixture.store.HolderOf(DateTime(c.time));
        if (c.holder == 0) {
            EXPECT_TRUE(holder == fixture.store.None());
        } else {
            ASSERT_FALSE(holder == fixture.store.None());
            EXPECT_EQ(holder->id, c.holder);
        }
    }
}

TEST(RecordingStoreTest, ClearEmptiesTheOrderAndItsDeferredArrivals) {
    StoreFixture fixture;
    fixture.AddAll({{1, 30, 31}, {2, 10, 11}, {3, 20, 21}}, false);  // two of them deferred
    fixture.store.Clear();
    EXPECT_EQ(fixture.store.Size(), 0u);
    fixture.AddAll({{4, 5, 6}}, false);
    EXPECT_EQ(fixture.Ids(), (std::vector<DWORD>{4}));
}

}  // namespace
}  // namespace mdb
}  // namespace velto
