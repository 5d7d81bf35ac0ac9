// Merging a batch of records into a cache track at once gives exactly what merging them one by
// one step by step gives: checked against the oracle on random tracks and batches (fixed
// seeds), biased towards each way the batch can go, and on hand-worked cases.
#include <gtest/gtest.h>

#include <vector>

#include "merge_equivalence/equivalence_support.h"
#include "merge_equivalence/random_records.h"

namespace velto {
namespace oracle {
namespace {

// What a random case stresses.
enum class Shape {
    kAnything,                // any ids, times and flags
    kKnownIds,                // only ids the array has: updates and moves to the front
    kSortedAppend,            // a sorted array, new ids and updates that keep their begin
    kMovesAndNew,             // an array out of order, moves to the front and new ids together
    kIntoEmpty,               // an empty array, ids mostly all different
    kIntoEmptyDescendingIds,  // an empty array, ids falling, mostly all different
};

struct Case {
    CacheModel model;
    std::vector<Rec> batch;
};

Case RandomCase(Random& random, Shape shape) {
    Case c;
    const bool intoEmpty = shape == Shape::kIntoEmpty || shape == Shape::kIntoEmptyDescendingIds;
    const int n =
        intoEmpty ? 0 : static_cast<int>(random.Below(shape == Shape::kSortedAppend ? 20 : 30));
    const uint32_t idRange = 1 + random.Below(n + 8);
    const uint32_t beginRange = 1 + random.Below(random.Chance(50) ? 6 : 500);
    for (int i = 0; i < n; ++i) {
        Rec rec = RandomRecording(random, 1 + random.Below(idRange), beginRange);
        if (shape != Shape::kSortedAppend && random.Chance(10)) {
            rec.beginSeconds = 0;
            rec.endSeconds = 0;
        }
        rec.modified = random.Chance(40);
        c.model.recordings.push_back(rec);
    }
    if (shape == Shape::kSortedAppend) SortByBegin(c.model.recordings);
    if (shape == Shape::kMovesAndNew && n > 1 && IsSortedByBegin(c.model.recordings)) {
        c.model.recordings[0].beginSeconds = beginRange + 1000;
    }
    for (int i = 0; i < n; ++i) {
        if (c.model.recordings[i].modified || random.Chance(5)) c.model.recordingMarks.push_back(i);
    }
    if (n > 0 && random.Chance(10)) c.model.recordingMarks.push_back(random.Below(n));
    c.model.modified = random.Chance(50);

    const int m = static_cast<int>(random.Below(40));
    for (int j = 0; j < m; ++j) {
        Rec in;
        const bool known = n > 0 && (shape == Shape::kKnownIds || random.Chance(50));
        if (known) {
            const Rec& existing = c.model.recordings[random.Below(n)];
            in = RandomRecording(random, existing.id, beginRange);
            if (shape == Shape::kSortedAppend) {
                in.beginSeconds = existing.beginSeconds;
                in.beginMs = existing.beginMs;
            }
        } else if (!c.batch.empty() && random.Chance(20)) {
            // An id that an earlier recording of the batch brought.
            const Rec& earlier = c.batch[random.Below(static_cast<uint32_t>(c.batch.size()))];
            in = RandomRecording(random, earlier.id, beginRange);
            if (shape == Shape::kSortedAppend) {
                in.beginSeconds = earlier.beginSeconds;
                in.beginMs = earlier.beginMs;
            }
        } else if (shape == Shape::kIntoEmpty) {
            in = RandomRecording(random, 1000 + j, beginRange);
        } else if (shape == Shape::kIntoEmptyDescendingIds) {
            in = RandomRecording(random, 2000 - j, beginRange);
        } else {
            in = RandomRecording(random, 1000 + random.Below(idRange + 20), beginRange);
        }
        const bool zeroAllowed = shape != Shape::kSortedAppend;
        if (zeroAllowed && random.Chance(shape == Shape::kMovesAndNew ? 35 : 15)) {
            in.beginSeconds = 0;
            in.endSeconds = 0;
            in.beginMs = static_cast<uint16_t>(random.Below(3));
        }
        in.modified = !random.Chance(shape == Shape::kAnything ? 25 : 5);
        c.batch.push_back(in);
    }
    return c;
}

void RunRandomCases(Shape shape, uint64_t seed, int cases) {
    Random random(seed);
    for (int i = 0; i < cases; ++i) {
        Case c = RandomCase(random, shape);
        CacheTrack track;
        Load(track, c.model);
        ASSERT_TRUE(SameCache(track, c.model)) << "loading case " << i;

        std::vector<mdb::Recording> values;
        for (const Rec& rec : c.batch) values.push_back(ToRecording(rec));
        std::vector<mdb::Recording*> pointers;
        for (mdb::Recording& value : values) pointers.push_back(&value);
        track.UpdateRecordings(pointers.data(), pointers.size());
        for (const Rec& rec : c.batch) c.model.UpdateRecording(rec);

        ASSERT_TRUE(SameCache(track, c.model))
            << "case " << i << " of seed " << seed << ", " << c.batch.size() << " records";
    }
}

TEST(CacheBatchMerge, AnyBatchMatchesTheOneByOneMerge) {
    RunRandomCases(Shape::kAnything, 1, 3000);
}

TEST(CacheBatchMerge, KnownIdsUpdateInPlaceAndMoveToTheFront) {
    RunRandomCases(Shape::kKnownIds, 2, 2000);
}

TEST(CacheBatchMerge, NewRecordingsMergeIntoASortedArray) {
    RunRandomCases(Shape::kSortedAppend, 3, 2000);
}

TEST(CacheBatchMerge, MovesAndNewRecordingsIntoAnArrayOutOfOrder) {
    RunRandomCases(Shape::kMovesAndNew, 4, 3000);
}

TEST(CacheBatchMerge, NewRecordingsFillAnEmptyTrack) { RunRandomCases(Shape::kIntoEmpty, 6, 2000); }

TEST(CacheBatchMerge, NewRecordingsWithFallingIdsFillAnEmptyTrack) {
    RunRandomCases(Shape::kIntoEmptyDescendingIds, 7, 2000);
}

TEST(CacheBatchMerge, EventsMatchTheOneByOneMerge) {
    Random random(5);
    for (int i = 0; i < 400; ++i) {
        CacheModel model;
        // Capacity kept with or without its array, and used or stale slots marked.
        const int capacity = 256 * static_cast<int>(random.Below(3));
        model.eventCapacity = capacity;
        model.eventsPresent = capacity > 0 && !random.Chance(20);
        if (model.eventsPresent) {
            model.events.resize(capacity);
            model.eventCount = static_cast<int>(random.Below(capacity + 1));
            for (int k = 0; k < capacity; ++k) {
                model.events[k] = RandomEvent(random, k);
                model.events[k].modified = random.Chance(30);
                if (k < model.eventCount && model.events[k].modified) model.eventMarks.push_back(k);
            }
            if (model.eventCount < capacity && random.Chance(30)) {
                model.eventMarks.push_back(model.eventCount);  // a mark left past the end
            }
        }
        CacheTrack track;
        Load(track, model);
        ASSERT_TRUE(SameCache(track, model)) << "loading case " << i;

        const int m = static_cast<int>(random.Below(700));
        std::vector<mdb::Event> values;
        std::vector<Rec> batch;
        for (int t = 0; t < m; ++t) {
            batch.push_back(RandomEvent(random, 1000 + t));
            batch.back().modified = !random.Chance(10);
            values.push_back(ToEvent(batch.back()));
        }
        std::vector<mdb::Event*> pointers;
        for (mdb::Event& value : values) pointers.push_back(&value);
        track.AddEvents(pointers.data(), pointers.size());
        for (const Rec& rec : batch) model.AddEvent(rec);
        ASSERT_TRUE(SameCache(track, model)) << "case " << i << ", " << m << " events";
    }
}

// As the caches hold them: in time order with several events of a moment; the batch mostly
// later, some at the last moment, some a stretch earlier.
TEST(CacheBatchMerge, EventsIntoATimeOrderedArray) {
    Random random(11);
    for (int i = 0; i < 300; ++i) {
        CacheModel model;
        const int count = static_cast<int>(random.Below(600));
        uint32_t moment = 5000;
        for (int k = 0; k < count; ++k) {
            moment += random.Below(3);
            Rec rec = RandomEvent(random, k);
            rec.beginSeconds = moment;
            rec.beginMs = 0;
            rec.modified = random.Chance(20);
            model.AddEvent(rec);
        }
        model.ResetModified();
        CacheTrack track;
        Load(track, model);
        ASSERT_TRUE(SameCache(track, model)) << "loading case " << i;

        const int m = 1 + static_cast<int>(random.Below(300));
        std::vector<mdb::Event> values;
        std::vector<Rec> batch;
        uint32_t later = moment;
        for (int t = 0; t < m; ++t) {
            Rec rec = RandomEvent(random, 1000 + t);
            const uint32_t where = random.Below(10);
            if (where < 6) {
                later += random.Below(2);
                rec.beginSeconds = later;
            } else if (where < 8) {
                rec.beginSeconds = moment;
            } else {
                rec.beginSeconds = 5000 + random.Below(moment - 5000 + 1);
            }
            rec.beginMs = 0;
            rec.modified = true;
            batch.push_back(rec);
            values.push_back(ToEvent(rec));
        }
        std::vector<mdb::Event*> pointers;
        for (mdb::Event& value : values) pointers.push_back(&value);
        track.AddEvents(pointers.data(), pointers.size());
        for (const Rec& rec : batch) model.AddEvent(rec);
        ASSERT_TRUE(SameCache(track, model)) << "case " << i << ", " << m << " events";
    }
}

// Hand-worked: begins 100, 400 (moved there in place), 300, then a batch of six. The walk
// from the front stops at 400 for every begin from 100 to 399.
TEST(CacheBatchMerge, ArrayOutOfOrderInsertsBeforeTheFirstLaterBegin) {
    CacheTrack track;
    track.AllocRecordings(3);
    track.recordings[0] = MakeRecordingFor(1, 100);
    track.recordings[1] = MakeRecordingFor(2, 400);
    track.recordings[2] = MakeRecordingFor(3, 300);
    track.recordings[0].modified = false;
    track.recordings[1].modified = false;
    track.modifiedRecordings->Append(&track.recordings[2]);
    std::vector<mdb::Recording> batch = {MakeRecordingFor(10, 350), MakeRecordingFor(11, 50),
                                         MakeRecordingFor(12, 500), MakeRecordingFor(13, 100),
                                         MakeRecordingFor(14, 350), MakeRecordingFor(15, 0, 0)};
    std::vector<mdb::Recording*> pointers;
    for (mdb::Recording& recording : batch) pointers.push_back(&recording);
    track.UpdateRecordings(pointers.data(), pointers.size());

    EXPECT_EQ((std::vector<DWORD>{15, 11, 1, 13, 10, 14, 2, 3, 12}), track.RecordingIds());
    // The earlier mark follows its record; the new ones come in the order of the batch.
    EXPECT_EQ((std::vector<DWORD>{3, 10, 11, 12, 13, 14, 15}), track.MarkedRecordingIds());
    EXPECT_TRUE(track.MarksPointIntoArrays());
}

// Hand-worked: a zero-time move to the front takes the front element's flag. Element 0 is
// marked, element 2 is not; an unmarked recording with id 3 and both times 0 moves element 2
// to the front, which comes out marked but not listed.
TEST(CacheBatchMerge, MoveToTheFrontTakesTheFrontElementsFlag) {
    CacheTrack track;
    track.AllocRecordings(3);
    for (int i = 0; i < 3; ++i) {
        track.recordings[i] = MakeRecordingFor(i + 1, 100 * (i + 1));
        track.recordings[i].modified = i == 0;
    }
    track.modifiedRecordings->Append(&track.recordings[0]);
    std::vector<mdb::Recording> batch;
    for (DWORD id = 1; id <= 5; ++id) batch.push_back(MakeRecordingFor(id == 3 ? 3 : 1, 100));
    batch[2].begin = mdb::DateTime(ULONG{0});
    batch[2].end = mdb::DateTime(ULONG{0});
    for (mdb::Recording& recording : batch) recording.modified = false;
    std::vector<mdb::Recording*> pointers;
    for (mdb::Recording& recording : batch) pointers.push_back(&recording);
    track.UpdateRecordings(pointers.data(), pointers.size());

    EXPECT_EQ((std::vector<DWORD>{3, 1, 2}), track.RecordingIds());
    EXPECT_TRUE(track.recordings[0].modified);
    EXPECT_TRUE(track.recordings[1].modified);
    EXPECT_FALSE(track.recordings[2].modified);
    EXPECT_EQ((std::vector<DWORD>{1}), track.MarkedRecordingIds());
}

}  // namespace
}  // namespace oracle
}  // namespace velto
