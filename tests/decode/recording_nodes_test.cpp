// A device track holds each recording in its list node: the node's size, recordings that stay
// at their address from NewRecording on, and the burst of changes that finds its recordings
// through an index instead of walking the track for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mdb/device/device_track.h"
#include "mdb/device/node_pool.h"
#include "mdb/record_list.h"
#include "support/clip.h"

namespace velto {
namespace mdb {
namespace {

const DWORD kNoId = 0xFFFFFFFF;

class NodeTrack : public DeviceTrack {
public:
    NodeTrack() : DeviceTrack(1, NULL) {}
    using Track::modifiedRecordings;

    Recording* Make(DWORD id, DWORD begin, DWORD end, LONG utcOffset = 0) {
        Recording* recording = NewRecording();
        recording->id = id;
        recording->begin = DateTime(begin);
        recording->end = DateTime(end);
        recording->utcOffset = utcOffset;
        recording->flags = 0x100 + id;
        return recording;
    }
    std::vector<const Recording*> Order() const {
        std::vector<const Recording*> order;
        for (const Recording* recording : Recordings()) order.push_back(recording);
        return order;
    }
};

std::vector<Clip> ClipsOf(const DeviceTrack& track) {
    std::vector<Clip> clips;
    for (const Recording* r : track.Recordings()) {
        clips.push_back(Clip{r->id, static_cast<ULONG>(r->begin.seconds),
                             static_cast<ULONG>(r->end.seconds), r->flags});
    }
    return clips;
}

TEST(RecordingNodesTest, ARecordingLiesInANodeOfTwoLinksAndTheRecording) {
    NodeTrack track;
    EXPECT_EQ(track.RecordingNodeSize(), 0u) << "no node asked for yet";
    track.InsertRecording(track.Make(1, 100, 200));
    // The nodes come from the track's pool, of exactly that size: 48 bytes on a 32-bit build.
    EXPECT_EQ(track.RecordingNodeSize(), 2 * sizeof(void*) + sizeof(Recording));
    if (sizeof(void*) == 4) {
        EXPECT_EQ(track.RecordingNodeSize(), 48u);
    }
}

// Recordings handed out by NewRecording are the ones listed, wherever the list puts them: in
// begin order, settled from newest first, settled from any order, and after moves.
struct ArrivalCase {
    const char* name;
    std::vector<DWORD> begins;  // recording k+1 begins at begins[k]
};

class RecordingAddressTest : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(RecordingAddressTest, RecordingsStayAtTheAddressNewRecordingGaveThem) {
    const ArrivalCase& c = GetParam();
    NodeTrack track;
    std::map<DWORD, Recording*> given;
    for (size_t k = 0; k < c.begins.size(); ++k) {
        const DWORD id = static_cast<DWORD>(k + 1);
        Recording* recording = track.Make(id, c.begins[k], c.begins[k] + 50);
        given[id] = recording;
        track.InsertRecording(recording);
    }
    // A recording made with new is copied into a node of the track.
    Recording* made = new Recording();
    made->id = 99;
    made->begin = DateTime(1);
    made->end = DateTime(2);
    made->flags = 0xABC;
    track.InsertRecording(made);

    const std::vector<const Recording*> order = track.Order();
    ASSERT_EQ(order.size(), c.begins.size() + 1);
    EXPECT_EQ(order.front()->id, 99u);
    EXPECT_EQ(order.front()->flags, 0xABCu);
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_LE(order[i - 1]->begin.seconds, order[i]->begin.seconds) << "at " << i;
        EXPECT_EQ(order[i], given[order[i]->id]) << "recording " << order[i]->id;
    }
    // The change list names the same recordings.
    for (Recording* listed : *track.modifiedRecordings) {
        if (listed->id != 99) {
            EXPECT_EQ(listed, given[listed->id]);
        }
    }

    // Zero times move recording 1 to the front; an offset before 2000 takes recording 2 out of
    // the list; both stay where they were, the second while it is still listed as changed.
    track.ResetModified();
    Recording zero;
    zero.id = 1;
    EXPECT_TRUE(track.MergeRecording(zero));
    Recording gone;
    gone.id = 2;
    gone.utcOffset = -3600;
    EXPECT_TRUE(track.MergeRecording(gone));
    EXPECT_EQ(track.Order().front(), given[1]);
    EXPECT_EQ(track.RecordingListSize(), c.begins.size());
    std::vector<Recording*> listed;
    for (Recording* entry : *track.modifiedRecordings) {
        if (std::find(listed.begin(), listed.end(), entry) == listed.end()) listed.push_back(entry);
    }
    EXPECT_EQ(listed, (std::vector<Recording*>{given[1], given[2]}));
    EXPECT_EQ(given[2]->utcOffset, -3600) << "the listed recording is still readable";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RecordingAddressTest,
    ::testing::Values(ArrivalCase{"BeginOrder", {100, 200, 300, 400, 500}},
                      ArrivalCase{"NewestFirst", {500, 400, 300, 200, 100}},
                      ArrivalCase{"AnyOrder", {300, 100, 500, 100, 200, 400, 300}},
                      ArrivalCase{"EqualBegins", {200, 200, 100, 200, 100}}),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) { return std::string(info.param.name); });

TEST(RecordingNodesTest, ReservingAfterAClearReusesTheFreedNodes) {
    NodePool pool;
    RecordingStore::Nodes nodes{PoolAllocator<Recording>(&pool)};
    pool.Reserve(100);
    std::vector<const Recording*> first;
    for (int k = 0; k < 100; ++k) {
        nodes.emplace_back();
        first.push_back(&nodes.back());
    }
    nodes.clear();
    const size_t capacity = pool.Capacity();
    EXPECT_GE(capacity, 100u);
    // The freed nodes count: no chunk is added for as many again.
    pool.Reserve(100);
    EXPECT_EQ(pool.Capacity(), capacity);
    std::vector<const Recording*> second;
    for (int k = 0; k < 100; ++k) {
        nodes.emplace_back();
        second.push_back(&nodes.back());
    }
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(first, second);
}

// A burst of changes for one track, as one drain merges them: per message the lookup that
// decides how the change is held, then the merge; the marks reset once at the end. The same
// messages one at a time (marks reset after each) walk the track for every lookup.
class BurstIndexTest : public ::testing::Test {
protected:
    static const DWORD kRecordings = 2000;

    static void Fill(NodeTrack& track) {
        for (DWORD k = 0; k < kRecordings; ++k) {
            // Recordings 1000 and 1001 share an identifier, as a device may send them.
            const DWORD id = k == 1001 ? 1000 : k;
            track.InsertRecording(track.Make(id, 1000 + 100 * k, 1000 + 100 * k + 60));
        }
        track.ResetModified();
    }

    // Changes by identifier: ends moved, begins moved, zero times, an offset that drops the
    // recording, identifiers the track does not hold; with `everyKind` also changes without
    // identifier inside the track (found from its end) and the shared identifier (found by
    // walking, as it names two recordings).
    static std::vector<Recording> Burst(bool everyKind) {
        std::vector<Recording> burst;
        for (DWORD m = 0; m < 1500; ++m) {
            Recording change;
            const DWORD k = (m * 7919) % kRecordings;
            change.id = k == 1001 ? 1000 : k;
            change.begin = DateTime(1000 + 100 * k);
            change.end = DateTime(1000 + 100 * k + 70 + m % 20);
            change.flags = 0x5000 + m;
            // Recordings of zero times go after those at the front that have them already,
            // each past all of them: a handful, as a device deletes recordings, not hundreds.
            DWORD kind = everyKind ? m % 10 : m % 5;
            if (!everyKind && kind == 2 && m % 75 != 2) kind = 0;
            switch (kind) {
                case 1:
                    change.begin = DateTime(1000 + 100 * k + 5);  // a new begin
                    break;
                case 2:
                    change.begin = DateTime();
                    change.end = DateTime();
                    break;
                case 3:
                    change.begin = DateTime();
                    change.end = DateTime();
                    change.utcOffset = -3600;
                    break;
                case 4:
                    change.id = 100000 + m;  // unknown: added
                    change.begin = DateTime(1000 + 100 * kRecordings + 10 * m);
                    change.end = DateTime(1000 + 100 * kRecordings + 10 * m + 5);
                    break;
                case 5:
                    change.id = kNoId;
                    change.begin = DateTime(1000 + 100 * k + 10);
                    break;
                case 6:
                    change.id = 1000;
                    break;
                default:
                    break;
            }
            burst.push_back(change);
        }
        return burst;
    }

    // The written-back identifiers; the recordings the lookups stepped over.
    static uint64_t Apply(NodeTrack& track, const std::vector<Recording>& burst, bool oneAtATime,
                          std::vector<DWORD>* ids) {
        const uint64_t before = RecordingStore::LookupVisits();
        for (const Recording& change : burst) {
            if (change.id != kNoId) track.FindRecording(change.id);
            Recording merged = change;
            EXPECT_TRUE(track.MergeRecording(merged));
            ids->push_back((merged.id & 0x80000000u) != 0 ? 0x80000000u : merged.id);
            if (oneAtATime) track.ResetModified();
        }
        track.ResetModified();
        return RecordingStore::LookupVisits() - before;
    }
};

TEST_F(BurstIndexTest, ABurstCostsTheTrackOnceAndEndsAsOneAtATime) {
    for (const bool everyKind : {false, true}) {
        SCOPED_TRACE(everyKind ? "every kind of change" : "changes by identifier");
        const std::vector<Recording> burst = Burst(everyKind);
        NodeTrack together;
        NodeTrack single;
        Fill(together);
        Fill(single);
        std::vector<DWORD> togetherIds;
        std::vector<DWORD> singleIds;
        const uint64_t togetherVisits = Apply(together, burst, false, &togetherIds);
        const uint64_t singleVisits = Apply(single, burst, true, &singleIds);

        EXPECT_EQ(togetherIds, singleIds);
        std::vector<Clip> togetherClips = ClipsOf(together);
        std::vector<Clip> singleClips = ClipsOf(single);
        for (Clip& clip : togetherClips) clip.id = (clip.id & 0x80000000u) != 0 ? 0 : clip.id;
        for (Clip& clip : singleClips) clip.id = (clip.id & 0x80000000u) != 0 ? 0 : clip.id;
        EXPECT_EQ(togetherClips, singleClips);

        if (!everyKind) {
            // The first few lookups walk the track before the index is built.
            const uint64_t linear = 12 * (kRecordings + burst.size());
            EXPECT_LE(togetherVisits, linear) << "the burst walked the track per message";
            EXPECT_GT(singleVisits, 20 * linear) << "one at a time, each lookup walks the track";
        }
    }
}

TEST_F(BurstIndexTest, TheIndexFollowsTheListAndIsGoneAtRest) {
    NodeTrack track;
    Fill(track);
    // Enough lookups to build the index, then changes that reach it from every side.
    for (DWORD id = 0; id < 20; ++id) ASSERT_NE(track.FindRecording(id), nullptr);
    track.InsertRecording(track.Make(50000, 50, 60));  // a reply's recording, out of order
    Recording zero;
    zero.id = 7;
    track.MergeRecording(zero);
    Recording gone;
    gone.id = 8;
    gone.utcOffset = -3600;
    track.MergeRecording(gone);
    Recording added;
    added.id = 60000;
    added.begin = DateTime(500);
    added.end = DateTime(510);
    track.MergeRecording(added);
    track.InsertRecording(track.Make(9, 70, 80));  // a second recording of identifier 9

    ASSERT_NE(track.FindRecording(50000), nullptr);
    EXPECT_EQ(track.FindRecording(50000)->begin.seconds, 50u);
    ASSERT_NE(track.FindRecording(7), nullptr);
    EXPECT_EQ(track.FindRecording(7)->begin.seconds, 0u);
    EXPECT_EQ(track.FindRecording(8), nullptr) << "dropped from the list";
    ASSERT_NE(track.FindRecording(60000), nullptr);
    // The first of the list of that identifier, as the walk finds it.
    ASSERT_NE(track.FindRecording(9), nullptr);
    EXPECT_EQ(track.FindRecording(9)->begin.seconds, 70u);

    track.ResetModified();
    // At rest: a lookup walks again.
    const uint64_t before = RecordingStore::LookupVisits();
    ASSERT_NE(track.FindRecording(kRecordings - 1), nullptr);
    EXPECT_GE(RecordingStore::LookupVisits() - before, static_cast<uint64_t>(kRecordings));
    track.ClearRecordings();
    EXPECT_EQ(track.FindRecording(9), nullptr);
}

}  // namespace
}  // namespace mdb
}  // namespace velto
