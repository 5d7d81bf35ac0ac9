// How a cache track's event array grows: geometrically, so that a track that receives its
// events page by page rebuilds the array a logarithmic number of times, whichever way the
// events arrive; and the records read back are the same.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "mdb/test_track.h"
#include "mdb/track_event_capacity.h"

namespace velto {
namespace mdb {
namespace {

class GrowingTrack : public TestTrack {
public:
    using Track::AddEvents;
};

Event MakeEvent(DWORD i) {
    Event event;
    event.id = i + 1;
    event.type = EventTypeCode448;
    event.begin = DateTime(1000 + i);
    event.end = DateTime(1000 + i);
    event.modified = true;
    return event;
}

struct CapacityCase {
    int capacity;
    int count;
    int expected;
};

TEST(EventGrowthTest, CapacityIsTheLargerOfTheCountRoundedUpAndTwiceTheOld) {
    const CapacityCase cases[] = {
        {0, 1, 256},
        {0, 256, 256},
        {0, 257, 512},
        {256, 200, 256},
        {256, 257, 512},
        {256, 1000, 1024},
        {512, 513, 1024},
        {1024, 1025, 2048},
        {0, 421632, 421632},
        {262144, 262145, 524288},
        {INT_MAX / 2 + 256, INT_MAX / 2 + 257, INT_MAX},
    };
    for (const CapacityCase& c : cases) {
        EXPECT_EQ(EventCapacityFor(c.capacity, c.count), c.expected)
            << c.capacity << " for " << c.count;
    }
    EXPECT_THROW(EventCapacityFor(0, INT_MAX), std::bad_alloc);
    // One at a time the array doubles from 256.
    EXPECT_EQ(EventCapacityOneByOne(0, 1), 256);
    EXPECT_EQ(EventCapacityOneByOne(256, 1000), 1024);
    EXPECT_EQ(EventCapacityOneByOne(512, 1100), 2048);
    EXPECT_EQ(EventCapacityOneByOne(2048, 1100), 2048);
}

struct GrowthCase {
    std::string name;
    // Adds events [from, to) to the track.
    std::function<void(GrowingTrack&, DWORD, DWORD)> add;
};

// 100,000 events in pages of 255, as a recorder's pages arrive: the array is rebuilt a few
// times in all (doubling from 256), not once a page.
TEST(EventGrowthTest, PagedEventsRebuildTheArrayLogarithmicallyOften) {
    const GrowthCase cases[] = {
        {"OneByOne",
         [](GrowingTrack& t, DWORD from, DWORD to) {
             for (DWORD i = from; i < to; ++i) {
                 Event e = MakeEvent(i);
                 t.AddEvent(e);
             }
         }},
        {"Batches",
         [](GrowingTrack& t, DWORD from, DWORD to) {
             std::vector<Event> page;
             for (DWORD i = from; i < to; ++i) page.push_back(MakeEvent(i));
             std::vector<Event*> pointers;
             for (Event& e : page) pointers.push_back(&e);
             t.AddEvents(pointers.data(), pointers.size());
         }},
    };
    const DWORD kTotal = 100000;
    const DWORD kPage = 255;
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.name);
        GrowingTrack track;
        std::set<int> capacities;
        for (DWORD from = 0; from < kTotal; from += kPage) {
            c.add(track, from, from + kPage < kTotal ? from + kPage : kTotal);
            capacities.insert(track.eventCapacity);
        }
        ASSERT_EQ(track.eventCount, static_cast<int>(kTotal));
        EXPECT_GE(track.eventCapacity, track.eventCount);
        EXPECT_LT(track.eventCapacity, 2 * track.eventCount + 256);
        // 256, 512, ..., 131072: nine capacities where steps of 256 would give 391.
        EXPECT_LE(capacities.size(), 10u);
        for (DWORD i = 0; i < kTotal; ++i) {
            ASSERT_EQ(track.GetEvents()[i].id, i + 1) << i;
            ASSERT_TRUE(track.GetEvents()[i].modified) << i;
        }
        EXPECT_EQ(track.MarkedEvents().size(), kTotal);
    }
}

// One page at a time and in one batch reach the same capacity for the same events, so the
// batch stays the one-by-one merge.
TEST(EventGrowthTest, ABatchReachesTheCapacityOfOneByOne) {
    for (int start : {0, 1, 255, 256, 300, 1024}) {
        for (int added : {1, 255, 256, 257, 1000, 5000}) {
            GrowingTrack single;
            GrowingTrack batch;
            if (start > 0) {
                single.AllocEvents(start);
                batch.AllocEvents(start);
            }
            std::vector<Event> page;
            for (int i = 0; i < added; ++i) page.push_back(MakeEvent(static_cast<DWORD>(i)));
            std::vector<Event*> pointers;
            for (Event& e : page) {
                single.AddEvent(e);
                pointers.push_back(&e);
            }
            batch.AddEvents(pointers.data(), pointers.size());
            EXPECT_EQ(batch.eventCapacity, single.eventCapacity) << start << " + " << added;
            EXPECT_EQ(batch.eventCount, single.eventCount) << start << " + " << added;
        }
    }
}

}  // namespace
}  // namespace mdb
}  // namespace velto
