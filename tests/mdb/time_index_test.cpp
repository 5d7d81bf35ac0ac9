// The time index of a cache track and the gap sweep over it, against the plain definitions:
// a record lies from the earlier to the later of its times; it overlaps [from, to) when it
// begins before `to` and ends after `from`, one of no length when its instant is in the range;
// it covers a moment when it begins at or before it and ends after it, or is of no length at
// it. Tables of the cases that matter, then many random tracks against a walk of every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "mdb/cache_queries.h"
#include "mdb/test_track.h"
#include "mdb/time_index.h"

namespace velto {
namespace mdb {
namespace {

typedef TimeIndex::Millis Millis;

struct Span {
    Millis begin;
    Millis end;
};

DateTime At(Millis millis) {
    return DateTime(static_cast<ULONG>(millis / 1000), static_cast<USHORT>(millis % 1000));
}

std::vector<Recording> RecordingsOf(const std::vector<Span>& spans) {
    std::vector<Recording> recordings(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        recordings[i].id = static_cast<DWORD>(i);
        recordings[i].begin = At(spans[i].begin);
        recordings[i].end = At(spans[i].end);
    }
    return recordings;
}

// The definitions, record by record.
std::pair<Millis, Millis> Ordered(const Span& span) {
    return span.end < span.begin ? std::make_pair(span.end, span.begin)
                                 : std::make_pair(span.begin, span.end);
}
bool Overlaps(const Span& span, Millis from, Millis to) {
    const std::pair<Millis, Millis> s = Ordered(span);
    if (s.first == s.second) return s.first >= from && s.first < to;
    return s.first < to && s.second > from;
}
bool Covers(const Span& span, Millis at) {
    const std::pair<Millis, Millis> s = Ordered(span);
    return (s.first <= at && s.second > at) || (s.first == at && s.second == at);
}
std::vector<int> OverlappingByWalk(const std::vector<Span>& spans, Millis from, Millis to) {
    std::vector<int> found;
    if (to <= from) return found;  // a range of no length holds nothing
    for (size_t i = 0; i < spans.size(); ++i) {
        if (Overlaps(spans[i], from, to)) found.push_back(static_cast<int>(i));
    }
    std::stable_sort(found.begin(), found.end(), [&](int a, int b) {
        return Ordered(spans[static_cast<size_t>(a)]).first <
               Ordered(spans[static_cast<size_t>(b)]).first;
    });
    return found;
}
TimeIndex::At LocateByWalk(const std::vector<Span>& spans, Millis at) {
    TimeIndex::At found = {-1, -1, -1};
    for (size_t i = 0; i < spans.size(); ++i) {
        const int index = static_cast<int>(i);
        const std::pair<Millis, Millis> s = Ordered(spans[i]);
        if (Covers(spans[i], at)) {
            // The one that begins last; of equal begins the last in order.
            if (found.covering < 0 ||
                s.first >= Ordered(spans[static_cast<size_t>(found.covering)]).first) {
                found.covering = index;
            }
        } else if (s.first > at) {
            if (found.after < 0 ||
                s.first < Ordered(spans[static_cast<size_t>(found.after)]).first) {
                found.after = index;
            }
        } else if (found.before < 0 ||
                   s.second >= Ordered(spans[static_cast<size_t>(found.before)]).second) {
            found.before = index;
        }
    }
    if (found.covering >= 0) found.before = found.after = -1;
    return found;
}

std::vector<int> Overlapping(const std::vector<Span>& spans, Millis from, Millis to) {
    const std::vector<Recording> recordings = RecordingsOf(spans);
    TimeIndex index;
    index.Build(recordings.data(), static_cast<int>(recordings.size()));
    std::vector<int> found;
    index.Overlapping(from, to, &found);
    return found;
}

struct RangeCase {
    const char* what;
    std::vector<Span> spans;
    Millis from;
    Millis to;
    std::vector<int> expected;  // indexes, in order of the earlier time
};

TEST(TimeIndexTest, FindsWhatOverlapsARange) {
    const std::vector<Span> day = {{0, 100}, {200, 300}, {400, 500}};
    const RangeCase cases[] = {
        {"an empty track", {}, 0, 1000, {}},
        {"a range before the first clip", day, -50, 0, {}},
        {"a range after the last clip", day, 500, 900, {}},
        {"a range between two clips", day, 100, 200, {}},
        {"ends that touch the range do not overlap it", day, 300, 400, {}},
        {"a range inside one clip", day, 210, 220, {1}},
        {"a range across all clips", day, 50, 450, {0, 1, 2}},
        {"a clip that spans the whole range, and the short ones in it",
         {{0, 10000}, {100, 200}, {300, 400}, {5000, 20000}},
         150,
         350,
         {0, 1, 2}},
        {"long clips before the range are found, the short ones before them are not",
         {{0, 5}, {1, 10000}, {2, 6}, {3, 9000}, {4, 7}, {8000, 8100}},
         6000,
         7000,
         {1, 3}},
        {"zero-length clips at the range's start, inside and at its end",
         {{100, 100}, {150, 150}, {200, 200}},
         100,
         200,
         {0, 1}},
        {"equal begins come in the track's order",
         {{100, 300}, {100, 200}, {100, 250}},
         150,
         160,
         {0, 1, 2}},
        {"a clip whose end is before its begin", {{500, 100}, {600, 700}}, 200, 300, {0}},
        {"a track out of begin order", {{400, 500}, {0, 100}, {200, 300}}, 50, 250, {1, 2}},
        {"a range of no length", day, 250, 250, {}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Overlapping(c.spans, c.from, c.to), c.expected);
        EXPECT_EQ(OverlappingByWalk(c.spans, c.from, c.to), c.expected);
    }
}

struct AtCase {
    const char* what;
    std::vector<Span> spans;
    Millis at;
    int covering;
    int before;
    int after;
};

TEST(TimeIndexTest, TellsWhatLiesAtAMoment) {
    const std::vector<Span> day = {{0, 100}, {200, 300}, {400, 500}};
    const AtCase cases[] = {
        {"an empty track", {}, 50, -1, -1, -1},
        {"before the first clip", day, -1, -1, -1, 0},
        {"after the last clip", day, 500, -1, 2, -1},
        {"inside a clip", day, 250, 1, -1, -1},
        {"at a clip's begin", day, 200, 1, -1, -1},
        {"between clips", day, 150, -1, 0, 1},
        {"inside a long clip that began first, the short ones ended",
         {{0, 1000}, {100, 200}, {300, 400}},
         500,
         0,
         -1,
         -1},
        {"of several covering clips the one that begins last",
         {{0, 1000}, {100, 900}, {950, 990}},
         500,
         1,
         -1,
         -1},
        {"before: the clip that ends last, not the one that begins last",
         {{0, 400}, {100, 200}, {600, 700}},
         500,
         -1,
         0,
         2},
        {"a zero-length clip at the moment covers it", {{0, 100}, {150, 150}}, 150, 1, -1, -1},
        {"equal begins: the last in the track's order", {{100, 300}, {100, 200}}, 150, 1, -1, -1},
    };
    for (const AtCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Recording> recordings = RecordingsOf(c.spans);
        TimeIndex index;
        index.Build(recordings.data(), static_cast<int>(recordings.size()));
        const TimeIndex::At found = index.Locate(c.at);
        EXPECT_EQ(found.covering, c.covering);
        EXPECT_EQ(found.before, c.before);
        EXPECT_EQ(found.after, c.after);
        const TimeIndex::At walked = LocateByWalk(c.spans, c.at);
        EXPECT_EQ(walked.covering, c.covering);
        EXPECT_EQ(walked.before, c.before);
        EXPECT_EQ(walked.after, c.after);
    }
}

// Tracks of every shape the index must get right: mostly ordered clips, long ones among them,
// nested ones, zero-length ones, reversed ones and equal begins, in order and shuffled.
TEST(TimeIndexTest, RandomTracksAgreeWithAWalkOfEveryRecord) {
    std::mt19937 random(20240301);
    for (int round = 0; round < 300; ++round) {
        const int count = static_cast<int>(random() % 60);
        std::vector<Span> spans;
        Millis at = 0;
        for (int i = 0; i < count; ++i) {
            at += static_cast<Millis>(random() % 50);
            Millis length = static_cast<Millis>(random() % 40);
            switch (random() % 6) {
                case 0:
                    length = 0;
                    break;
                case 1:
                    length = static_cast<Millis>(random() % 2000);
                    break;
                default:
                    break;
            }
            Span span = {at, at + length};
            if (random() % 10 == 0) std::swap(span.begin, span.end);
            spans.push_back(span);
        }
        if (round % 2 == 1) std::shuffle(spans.begin(), spans.end(), random);
        const std::vector<Recording> recordings = RecordingsOf(spans);
        TimeIndex index;
        index.Build(recordings.data(), count);
        for (int query = 0; query < 40; ++query) {
            const Millis from = static_cast<Millis>(random() % 3000) - 100;
            const Millis to = from + static_cast<Millis>(random() % 400);
            std::vector<int> found;
            index.Overlapping(from, to, &found);
            ASSERT_EQ(found, OverlappingByWalk(spans, from, to))
                << "round " << round << " [" << from << ", " << to << ")";
            const TimeIndex::At located = index.Locate(from);
            const TimeIndex::At walked = LocateByWalk(spans, from);
            ASSERT_EQ(located.covering, walked.covering) << "round " << round << " at " << from;
            ASSERT_EQ(located.after, walked.after) << "round " << round << " at " << from;
            // Of equal ends any may be the one before: compare the ends.
            ASSERT_EQ(located.before < 0, walked.before < 0) << "round " << round;
            if (walked.before >= 0) {
                ASSERT_EQ(Ordered(spans[static_cast<size_t>(located.before)]).second,
                          Ordered(spans[static_cast<size_t>(walked.before)]).second);
            }
        }
    }
}

struct GapCase {
    const char* what;
    std::vector<Span> spans;
    Millis from;
    Millis to;
    Millis minimumGap;
    std::vector<Span> gaps;
    Millis recorded;
};

TEST(TimeIndexTest, GapsAndTheRecordedLengthOfARange) {
    const std::vector<Span> day = {{100, 200}, {300, 400}, {450, 600}};
    const GapCase cases[] = {
        {"an empty track is one gap", {}, 0, 1000, 0, {{0, 1000}}, 0},
        {"gaps before, between and after",
         day,
         0,
         1000,
         0,
         {{0, 100}, {200, 300}, {400, 450}, {600, 1000}},
         350},
        {"the least length leaves the short gap out",
         day,
         0,
         1000,
         60,
         {{0, 100}, {200, 300}, {600, 1000}},
         350},
        {"clips cut to the range", day, 150, 350, 0, {{200, 300}}, 100},
        {"a clip over the whole range leaves no gap", {{0, 5000}}, 100, 200, 0, {}, 100},
        {"overlapping and nested clips count once",
         {{0, 300}, {100, 200}, {250, 500}},
         0,
         600,
         0,
         {{500, 600}},
         500},
        {"zero-length clips cover nothing", {{100, 100}, {300, 300}}, 0, 400, 0, {{0, 400}}, 0},
        {"a reversed clip counts as its span",
         {{300, 100}},
         0,
         400,
         0,
         {{0, 100}, {300, 400}},
         200},
        {"a range of no length has no gaps", day, 150, 150, 0, {}, 0},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestTrack track;
        const std::vector<Recording> recordings = RecordingsOf(c.spans);
        track.AllocRecordings(static_cast<int>(recordings.size()));
        for (size_t i = 0; i < recordings.size(); ++i) track.recordings[i] = recordings[i];
        TimeIndex index;
        index.Build(track.recordings, track.recordingCount);
        std::vector<Span> gaps;
        const Millis recorded = CacheQueries::Gaps(track, index, c.from, c.to, c.minimumGap,
                                                   [&](Millis begin, Millis end) {
                                                       gaps.push_back(Span{begin, end});
                                                   });
        EXPECT_EQ(recorded, c.recorded);
        ASSERT_EQ(gaps.size(), c.gaps.size());
        for (size_t i = 0; i < gaps.size(); ++i) {
            EXPECT_EQ(gaps[i].begin, c.gaps[i].begin) << i;
            EXPECT_EQ(gaps[i].end, c.gaps[i].end) << i;
        }
    }
}

}  // namespace
}  // namespace mdb
}  // namespace velto
