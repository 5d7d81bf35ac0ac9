// A device track and the caches it fills, driven with random operations (inserts in every
// order, updates that move begins, zero-time moves, time-matched merges, events past the
// capacity, clears and resets between) side by side with the oracle; after every operation
// everything observable must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "merge_equivalence/equivalence_support.h"
#include "merge_equivalence/random_records.h"

namespace velto {
namespace oracle {
namespace {

class DeviceEquivalence : public ::testing::Test {
protected:
    void SetUp() override {
        model.nextRecordingId = NextRecordingIdAfterProbe();
        model.nextEventId = NextEventIdAfterProbe();
    }

    ::testing::AssertionResult Same() {
        ::testing::AssertionResult device = SameDevice(track, model);
        if (!device) return device;
        for (int i = 0; i < kCaches; ++i) {
            ::testing::AssertionResult cache = SameCache(caches[i], cacheModels[i]);
            if (!cache) return cache << " (cache " << i << ")";
        }
        return ::testing::AssertionSuccess();
    }

    void Insert(const Rec& rec) {
        track.InsertRecording(new mdb::Recording(ToRecording(rec)));
        model.InsertRecording(model.Keep(rec));
    }

    void Merge(const Rec& rec) {
        mdb::Recording real = ToRecording(rec);
        Rec expected = rec;
        const bool had = track.MergeRecording(real);
        EXPECT_EQ(model.MergeRecording(expected), had);
        EXPECT_EQ(FromRecording(real), expected) << "the merged recording as written back";
    }

    void InsertEvent(const Rec& rec) {
        track.InsertEvent(new mdb::Event(ToEvent(rec)));
        model.InsertEvent(model.Keep(rec));
    }

    void MergePage(const std::vector<Rec>& page) {
        std::vector<mdb::Event*> events;
        std::vector<Rec*> recs;
        for (const Rec& rec : page) {
            events.push_back(new mdb::Event(ToEvent(rec)));
            recs.push_back(model.Keep(rec));
        }
        const size_t taken = track.MergeEventPage(events);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(model.MergeEventPage(recs), taken);
    }

    void UpdateTo(int cache) {
        track.UpdateTo(caches[cache]);
        model.UpdateTo(cacheModels[cache]);
    }

    void CopyTo(int cache) {
        track.CopyTo(caches[cache]);
        model.CopyTo(cacheModels[cache]);
    }

    void ResetDevice() {
        track.ResetModified();
        model.ResetModified();
    }

    // A recording of the model's list, or null.
    const Rec* Pick(Random& random) const {
        if (model.recordings.empty()) return nullptr;
        uint32_t k = random.Below(static_cast<uint32_t>(model.recordings.size()));
        for (const Rec* rec : model.recordings) {
            if (k-- == 0) return rec;
        }
        return nullptr;
    }

    void RandomInserts(Random& random) {
        // Now and then a whole track at once, as a file information reply brings it.
        const uint32_t most = random.Chance(3) ? 1200 : random.Chance(20) ? 200 : 30;
        const int count = 1 + static_cast<int>(random.Below(most));
        const int order = static_cast<int>(random.Below(4));
        uint32_t begin = 1000 + random.Below(beginRange);
        for (int i = 0; i < count; ++i) {
            Rec rec = RandomRecording(random, nextId++, beginRange);
            rec.beginSeconds += 1000;
            rec.endSeconds += 1000;
            if (order == 0) rec.beginSeconds = begin += random.Below(3);  // in begin order
            if (order == 1) rec.beginSeconds = begin -= random.Below(3);  // in reverse order
            rec.endSeconds = rec.beginSeconds + random.Below(60);
            if (random.Chance(10)) rec.id = 0xFFFFFFFF;
            if (random.Chance(5) && Pick(random) != nullptr) rec.id = Pick(random)->id;
            if (random.Chance(5)) {
                // Before 2000 in local time: raised to it, or not kept at all.
                rec.utcOffset = -3600;
                rec.beginSeconds = random.Below(3000);
                rec.endSeconds = rec.beginSeconds + random.Below(3000);
            }
            Insert(rec);
        }
    }

    void RandomMerge(Random& random) {
        const Rec* known = Pick(random);
        Rec rec = RandomRecording(random, nextId++, beginRange);
        rec.beginSeconds += 1000;
        rec.endSeconds += 1000;
        const int kind = static_cast<int>(random.Below(6));
        if (known != nullptr && kind <= 2) {
            rec.id = known->id;
            if (kind == 0) {
                // The same begin: the order stays.
                rec.beginSeconds = known->beginSeconds;
                rec.beginMs = known->beginMs;
            } else if (kind == 1) {
                rec.beginSeconds = 0;
                rec.endSeconds = 0;
                rec.beginMs = static_cast<uint16_t>(random.Below(2));
                if (random.Chance(25)) rec.utcOffset = -900;
            }
            if (kind == 2 && !movedBegins) rec.id = 0xFFFFFFFF;
            if (kind == 2 && movedBegins) {
                const uint32_t how = random.Below(4);
                if (how == 0) {
                    // Barely moved: with equal begins about, often still in order.
                    rec.beginSeconds = known->beginSeconds + random.Below(2);
                    rec.beginMs = known->beginMs;
                } else if (how == 1 && !movedAway.empty()) {
                    // Back where it was, which may put the list in order again.
                    const size_t k = random.Below(static_cast<uint32_t>(movedAway.size()));
                    rec.id = movedAway[k].id;
                    rec.beginSeconds = movedAway[k].beginSeconds;
                    rec.beginMs = movedAway[k].beginMs;
                    movedAway.erase(movedAway.begin() + static_cast<long>(k));
                } else {
                    movedAway.push_back(*known);
                }
                rec.endSeconds = rec.beginSeconds + 20;
            }
        } else if (known != nullptr && kind == 3) {
            // Matched by time: inside a recording, at its begin, at its end (a recording of its
            // own), or after the last one; ending after the recording, or before its end.
            rec.id = 0xFFFFFFFF;
            const Rec* last = model.recordings.back();
            const uint32_t where = random.Below(4);
            rec.beginMs = 0;
            if (where == 0) {
                rec.beginSeconds = known->beginSeconds + random.Below(5);
            } else if (where == 1) {
                rec.beginSeconds = known->beginSeconds;
                rec.beginMs = known->beginMs;
            } else if (where == 2) {
                rec.beginSeconds = known->endSeconds;
                rec.beginMs = known->endMs;
            } else {
                rec.beginSeconds = last->endSeconds + 1;
            }
            rec.endSeconds = rec.beginSeconds + (random.Chance(50) ? 30 : random.Below(3));
        } else if (kind == 4) {
            rec.id = 0xFFFFFFFF;
        }
        Merge(rec);
    }

    void RandomEvents(Random& random) {
        const int count = 1 + static_cast<int>(random.Below(random.Chance(30) ? 400 : 20));
        for (int i = 0; i < count; ++i) {
            Rec rec = RandomEvent(random, nextEventNumber++);
            if (random.Chance(90)) {
                eventSeconds += random.Below(3);
                rec.beginSeconds = eventSeconds;
            } else {
                // Earlier than the last: put in its place.
                rec.beginSeconds = eventSeconds - random.Below(random.Chance(20) ? 5000 : 2);
            }
            rec.beginMs = static_cast<uint16_t>(random.Below(2) * 500);
            if (random.Chance(10)) rec.id = 0;
            InsertEvent(rec);
        }
    }

    // A page of an event reply: a few moments, several events each, often identical, in row
    // order or shuffled; from the last moment on, a stretch earlier than the last event, or
    // repeating rows the track holds.
    void RandomPage(Random& random) {
        std::vector<Rec> page;
        const uint32_t how = random.Below(3);
        uint32_t moment = eventSeconds;
        if (how == 1) moment = eventSeconds > 3000 ? eventSeconds - 3000 : 0;
        if (how == 2 && !model.events.empty()) {
            // The rows the track holds from one of its events on, as a repeated page lists them.
            uint32_t k = random.Below(static_cast<uint32_t>(model.events.size()));
            for (const Rec* held : model.events) {
                if (k > 0) {
                    --k;
                    continue;
                }
                Rec copy = *held;
                copy.id = 0;
                copy.modified = false;
                page.push_back(copy);
                if (page.size() >= 256) break;
            }
        }
        const int moments = 1 + static_cast<int>(random.Below(8));
        for (int m = 0; m < moments; ++m) {
            moment += random.Below(3);
            const int several = 1 + static_cast<int>(random.Below(5));
            for (int i = 0; i < several; ++i) {
                Rec rec;
                rec.id = random.Chance(10) ? nextEventNumber++ : 0;
                rec.type = 1 + static_cast<int>(random.Below(2));
                rec.beginSeconds = moment;
                rec.endSeconds = moment + (random.Chance(20) ? 1 : 0);
                page.push_back(rec);
            }
        }
        if (random.Chance(20)) {
            for (size_t i = page.size(); i > 1; --i) {
                std::swap(page[i - 1], page[random.Below(static_cast<uint32_t>(i))]);
            }
        }
        if (how == 0) eventSeconds = std::max(eventSeconds, moment);
        MergePage(page);
    }

    void Run(uint64_t seed, int steps, bool withMovedBegins = true) {
        Random random(seed);
        movedBegins = withMovedBegins;
        beginRange = 1 + random.Below(random.Chance(50) ? 50 : 100000);
        for (int step = 0; step < steps; ++step) {
            const uint32_t choice = random.Below(100);
            std::string what;
            if (choice < 25) {
                what = "inserts";
                RandomInserts(random);
            } else if (choice < 45) {
                what = "merges";
                const int merges = 1 + static_cast<int>(random.Below(8));
                for (int i = 0; i < merges; ++i) RandomMerge(random);
            } else if (choice < 51) {
                what = "events";
                RandomEvents(random);
            } else if (choice < 57) {
                what = "event page";
                RandomPage(random);
            } else if (choice < 80) {
                what = "update";
                for (int i = 0; i < kCaches; ++i) {
                    if (random.Chance(80)) UpdateTo(i);
                }
                if (random.Chance(70)) ResetDevice();
            } else if (choice < 85) {
                what = "copy";
                CopyTo(static_cast<int>(random.Below(kCaches)));
            } else if (choice < 93) {
                what = "cache reset";
                const int cache = static_cast<int>(random.Below(kCaches));
                caches[cache].ResetModified();
                cacheModels[cache].ResetModified();
            } else if (choice < 96) {
                what = "device reset";
                ResetDevice();
            } else if (choice < 98) {
                what = "clear recordings";
                track.ClearRecordings();
                model.ClearRecordings();
            } else {
                what = "clear events";
                track.ClearEvents();
                model.ClearEvents();
            }
            ASSERT_TRUE(Same()) << "after step " << step << " (" << what << ") of seed " << seed;
        }
    }

    static const int kCaches = 2;
    DeviceTrackUnderTest track;
    DeviceModel model;
    CacheTrack caches[kCaches];
    CacheModel cacheModels[kCaches];
    // Whether merges may change a known recording's begin in place, which takes the list out
    // of begin order.
    bool movedBegins = true;
    // Recordings as they were before a merge moved their begin.
    std::vector<Rec> movedAway;
    uint32_t beginRange = 100;
    uint32_t nextId = 1;
    uint32_t nextEventNumber = 1;
    uint32_t eventSeconds = 100000;
};

TEST_F(DeviceEquivalence, RandomOperationsSeed1) { Run(1, 400); }
TEST_F(DeviceEquivalence, RandomOperationsSeed2) { Run(2, 400); }
TEST_F(DeviceEquivalence, RandomOperationsSeed3) { Run(3, 400); }
TEST_F(DeviceEquivalence, RandomOperationsSeed4) { Run(4, 400); }
TEST_F(DeviceEquivalence, RandomOperationsSeed5) { Run(5, 400); }
TEST_F(DeviceEquivalence, RandomOperationsSeed6) { Run(6, 400); }
TEST_F(DeviceEquivalence, RandomOperationsSeed7) { Run(7, 400); }
TEST_F(DeviceEquivalence, RandomOperationsSeed8) { Run(8, 400); }
TEST_F(DeviceEquivalence, RandomOperationsInBeginOrderSeed9) { Run(9, 400, false); }
TEST_F(DeviceEquivalence, RandomOperationsInBeginOrderSeed10) { Run(10, 400, false); }
TEST_F(DeviceEquivalence, RandomOperationsInBeginOrderSeed11) { Run(11, 400, false); }
TEST_F(DeviceEquivalence, RandomOperationsInBeginOrderSeed12) { Run(12, 400, false); }

// Hand-worked: once a begin moved in place the list is out of order, and a new recording
// still goes before the first recording that begins later, counted from the front.
TEST_F(DeviceEquivalence, InsertAfterAMovedBeginStopsAtTheFirstLaterBegin) {
    for (uint32_t id = 1; id <= 3; ++id) {
        Rec rec;
        rec.id = id;
        rec.beginSeconds = 100 * id;
        rec.endSeconds = 100 * id + 50;
        Insert(rec);
    }
    Rec moved;
    moved.id = 2;
    moved.beginSeconds = 400;
    moved.endSeconds = 450;
    Merge(moved);
    Rec later;
    later.id = 9;
    later.beginSeconds = 350;
    later.endSeconds = 360;
    Insert(later);
    std::vector<DWORD> ids;
    for (const mdb::Recording* recording : track.Recordings()) ids.push_back(recording->id);
    EXPECT_EQ((std::vector<DWORD>{1, 9, 2, 3}), ids);
    EXPECT_TRUE(Same());
}

// Hand-worked: begins 100, 200, 300; the first moves to 400 in place; the second leaves the
// list (both times 0 and a negative offset). 400 and 300 are now neighbours out of order, so a
// recording of 350 still goes to the front.
TEST_F(DeviceEquivalence, NeighboursOutOfOrderStayOutOfOrderWhenOneBetweenLeaves) {
    for (uint32_t id = 1; id <= 3; ++id) {
        Rec rec;
        rec.id = id;
        rec.beginSeconds = 100 * id;
        rec.endSeconds = 100 * id + 50;
        Insert(rec);
    }
    Rec moved;
    moved.id = 1;
    moved.beginSeconds = 400;
    moved.endSeconds = 450;
    Merge(moved);
    Rec gone;
    gone.id = 2;
    gone.utcOffset = -900;
    Merge(gone);
    Rec later;
    later.id = 7;
    later.beginSeconds = 350;
    later.endSeconds = 360;
    Insert(later);
    std::vector<DWORD> ids;
    for (const mdb::Recording* recording : track.Recordings()) ids.push_back(recording->id);
    EXPECT_EQ((std::vector<DWORD>{7, 1, 3}), ids);
    EXPECT_TRUE(Same());
}

// Hand-worked: a middle insertion into a sorted list of equal begins, then the first of the
// equal ones moved to the front, then another of the same begin: it goes after the others.
TEST_F(DeviceEquivalence, EqualBeginsKeepTheirOrderThroughMovesToTheFront) {
    const uint32_t begins[] = {100, 200, 200, 200, 300, 250};
    uint32_t id = 1;
    for (uint32_t begin : begins) {
        Rec rec;
        rec.id = id++;
        rec.beginSeconds = begin;
        rec.endSeconds = begin + 10;
        Insert(rec);
    }
    Rec zero;
    zero.id = 2;
    Merge(zero);
    Rec again;
    again.id = 7;
    again.beginSeconds = 200;
    again.endSeconds = 210;
    Insert(again);
    Rec earlier;
    earlier.id = 8;
    earlier.beginSeconds = 150;
    earlier.endSeconds = 160;
    Insert(earlier);
    std::vector<DWORD> ids;
    for (const mdb::Recording* recording : track.Recordings()) ids.push_back(recording->id);
    EXPECT_EQ((std::vector<DWORD>{2, 1, 8, 3, 4, 7, 6, 5}), ids);
    EXPECT_TRUE(Same());
}

}  // namespace
}  // namespace oracle
}  // namespace velto
