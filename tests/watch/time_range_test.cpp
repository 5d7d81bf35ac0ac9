#include "mdb-watch/time_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mdb-watch/console.h"
#include "mdb-watch/range_output.h"
#include "mdb-watch/text_format.h"
#include "mdb-watch/track_table.h"
#include "watch/served_cache.h"

namespace mdbwatch {
namespace {

// 2024-03-04T00:00:00Z, as milliseconds since 2000-01-01.
constexpr long long kMarch4 = 762825600LL * 1000;
constexpr long long kHour = 3600LL * 1000;
constexpr long long kDay = 24 * kHour;

// Printed in UTC whatever the zone style, so that results compare the same on every host.
std::string Text(long long millis) { return FormatUtcTime(DateTimeOf(millis)); }

TEST(TimeRangeTest, ReadsTheIsoFormsOfATime) {
    struct Case {
        const char* text;
        bool endOfDay;
        const char* expected;  // nullptr: refused
    };
    // An offset is subtracted to get UTC: 20:00 at -05:30 is 01:30 on the next day. Refused are
    // days that do not exist, 24:00 and minute 60, a fraction with no digits or with four, a zone
    // after a date alone, an hour without minutes or a zone, and stray characters. Times before
    // 2000 are refused also when just the offset puts them there: 2000-01-01T00:30+01:00 is 23:30
    // on the day before.
    const Case cases[] = {
        {"2024-03-04", false, "2024-03-04T00:00:00.000Z"},
        // A date alone as the end of a range takes in its whole day.
        {"2024-03-04", true, "2024-03-05T00:00:00.000Z"},
        {"2024-02-29", true, "2024-03-01T00:00:00.000Z"},
        {"2024-12-31", true, "2025-01-01T00:00:00.000Z"},
        {"2024-03-04T07:08", false, "2024-03-04T07:08:00.000Z"},
        {"2024-03-04T07:08", true, "2024-03-04T07:08:00.000Z"},
        {"2024-03-04 07:08:09", false, "2024-03-04T07:08:09.000Z"},
        {"2024-03-04T07:08:09.5", false, "2024-03-04T07:08:09.500Z"},
        {"2024-03-04T07:08:09.123Z", false, "2024-03-04T07:08:09.123Z"},
        {"2024-03-04T00:30+01:00", false, "2024-03-03T23:30:00.000Z"},
        {"2024-03-01T00:30:00+0100", false, "2024-02-29T23:30:00.000Z"},
        {"2024-02-29T20:00-05:30", false, "2024-03-01T01:30:00.000Z"},
        {"2024-03-04T07:00+02", false, "2024-03-04T05:00:00.000Z"},
        {"2000-01-01", false, "2000-01-01T00:00:00.000Z"},
        {"2023-02-29", false, nullptr},
        {"2024-13-01", false, nullptr},
        {"2024-04-31", false, nullptr},
        {"2024-03-04T24:00", false, nullptr},
        {"2024-03-04T07:60", false, nullptr},
        {"2024-03-04T07:08:09.", false, nullptr},
        {"2024-03-04T07:08:09.1234", false, nullptr},
        {"2024-03-04Z", false, nullptr},
        {"2024-03-04T07", false, nullptr},
        {"2024-3-4", false, nullptr},
        {"1999-12-31", false, nullptr},
        {"2000-01-01T00:30+01:00", false, nullptr},
        {"2024-03-04T07:00+25:00", false, nullptr},
        {"2024-03-04T07:00 ", false, nullptr},
        {"yesterday", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long long millis = -1;
        bool ok = ParseTimeText(c.text, ZoneOfPlainTimes::kUtc, c.endOfDay, &millis);
        if (c.expected == nullptr) {
            EXPECT_FALSE(ok) << Text(millis);
        } else {
            // Stops here on failure, because millis then holds no result to compare.
            ASSERT_TRUE(ok);
            EXPECT_EQ(Text(millis), c.expected);
        }
    }
}

TEST(TimeRangeTest, APlainTimeIsReadInTheHostsZoneWhenAsked) {
    long long utc = 0;
    long long local = 0;
    ASSERT_TRUE(ParseTimeText("2024-03-04T12:00", ZoneOfPlainTimes::kUtc, false, &utc));
    ASSERT_TRUE(ParseTimeText("2024-03-04T12:00", ZoneOfPlainTimes::kLocal, false, &local));
    long offset = 0;
    // The offset is looked up at the instant that was found, as it can change over the year. On a
    // host one hour ahead of UTC, noon there is 11:00 UTC, so utc - local is 3600000, the offset
    // in milliseconds. On a host in UTC both sides are 0.
    ASSERT_TRUE(LocalUtcOffset(local / 1000 + kUnixSecondsAt2000, &offset));
    EXPECT_EQ(utc - local, offset * 1000LL);
    // A zone given in the text wins.
    ASSERT_TRUE(ParseTimeText("2024-03-04T12:00Z", ZoneOfPlainTimes::kLocal, false, &local));
    EXPECT_EQ(local, utc);
}

TEST(TimeRangeTest, ReadsLengthsOfTime) {
    struct Case {
        const char* text;
        long long millis;  // 0: refused
    };
    // Parts add up, so 1h30m is 90 minutes. A number needs a unit and a unit needs a number, and
    // signs, fractions and trailing spaces are refused. A length of zero is refused as well, which
    // is why 0 can mark refusal in this table. The first of the two huge values would overflow 64
    // bits; 60000000w, about 3.6e16 milliseconds, would fit and is still refused.
    const Case cases[] = {
        {"90s", 90000},
        {"45m", 45 * 60000},
        {"2h", 2 * kHour},
        {"7d", 7 * kDay},
        {"2w", 14 * kDay},
        {"1h30m", 90 * 60000},
        {"1d12h", 36 * kHour},
        {"0s", 0},
        {"2", 0},
        {"h", 0},
        {"2x", 0},
        {"-2h", 0},
        {"", 0},
        {"2h ", 0},
        {"99999999999999w", 0},
        {"1.5h", 0},
        {"60000000w", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long long millis = 0;
        EXPECT_EQ(ParseDuration(c.text, &millis), c.millis != 0);
        if (c.millis != 0) {
            EXPECT_EQ(millis, c.millis);
        }
    }
}

RecordingSnapshot Clip(uint32_t id, long long begin, long long end) {
    RecordingSnapshot recording;
    recording.id = id;
    recording.begin = DateTimeOf(begin);
    recording.end = DateTimeOf(end);
    return recording;
}

// An event is a single instant here, with its end equal to its beginning.
EventSnapshot EventAt(uint32_t id, long long at) {
    EventSnapshot event;
    event.id = id;
    event.type = 1;
    event.begin = DateTimeOf(at);
    event.end = event.begin;
    return event;
}

TimeRange Range(long long from, long long to) {
    TimeRange range;
    range.hasFrom = true;
    range.from = from;
    range.hasTo = true;
    range.to = to;
    return range;
}

// Lists recordings before events, in their stored order. Event ids begin at 101 in these tests, so
// one list can hold both kinds without mixing them up.
std::vector<uint32_t> Ids(const TrackSnapshot& track) {
    std::vector<uint32_t> ids;
    for (const RecordingSnapshot& r : track.recordings) ids.push_back(r.id);
    for (const EventSnapshot& e : track.events) ids.push_back(e.id);
    return ids;
}

// The identifiers in increasing order: a device keeps its clips in begin order, and the
// library's range queries answer in order of the earlier time.
std::vector<uint32_t> SortedIds(const TrackSnapshot& track) {
    std::vector<uint32_t> ids = Ids(track);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The track with only the records of these identifiers.
TrackSnapshot Only(TrackSnapshot track, const std::vector<uint32_t>& ids) {
    auto out = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) == ids.end(); };
    track.recordings.erase(std::remove_if(track.recordings.begin(), track.recordings.end(),
                                          [&](const RecordingSnapshot& r) { return out(r.id); }),
                           track.recordings.end());
    track.events.erase(std::remove_if(track.events.begin(), track.events.end(),
                                      [&](const EventSnapshot& e) { return out(e.id); }),
                       track.events.end());
    return track;
}

// A day of clips around midnight and a month's end: 2024-02-29T22:00Z .. 2024-03-01T02:00Z.
TrackSnapshot AroundMidnight() {
    const long long midnight = kMarch4 - 3 * kDay;  // 2024-03-01T00:00Z
    TrackSnapshot track;
    track.number = 1;
    track.name = "Gate";
    track.recordings = {
        Clip(1, midnight - 2 * kHour, midnight - kHour),        // 22:00 .. 23:00, before
        Clip(2, midnight - kHour, midnight),                    // 23:00 .. 00:00, ends at the start
        Clip(3, midnight - 30 * 60000, midnight + 30 * 60000),  // straddles midnight
        Clip(4, midnight + kHour, midnight + 2 * kHour),        // 01:00 .. 02:00, inside
        Clip(5, midnight + 2 * kHour, midnight + 3 * kHour),    // starts at the end
        Clip(6, midnight - kDay, midnight + kDay),              // spans the whole range
        Clip(7, midnight + 90 * 60000, midnight + 90 * 60000),  // no length, inside
    };
    // One event lies exactly on the start of the two-hour range, one exactly on its end and one a
    // millisecond before the start.
    track.events = {EventAt(101, midnight), EventAt(102, midnight + 2 * kHour),
                    EventAt(103, midnight - 1)};
    return track;
}

TEST(TimeRangeTest, KeepsTheRecordsThatOverlapTheRange) {
    const long long midnight = kMarch4 - 3 * kDay;
    TrackSnapshot track = AroundMidnight();
    TimeRange openEnd;
    openEnd.hasFrom = true;
    openEnd.from = midnight + 90 * 60000;
    TimeRange openStart;
    openStart.hasTo = true;
    openStart.to = midnight - kHour;
    struct Case {
        const char* what;
        TimeRange range;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {"the first two hours of March", Range(midnight, midnight + 2 * kHour), {3, 4, 6, 7, 101}},
        {"the last hour of February", Range(midnight - kHour, midnight), {2, 3, 6, 103}},
        {"a range with no clips", Range(kMarch4, kMarch4 + kHour), {}},
        {"from a time on", openEnd, {4, 5, 6, 7, 102}},
        {"up to a time", openStart, {1, 6}},
        {"no range", TimeRange(), {1, 2, 3, 4, 5, 6, 7, 101, 102, 103}},
    };
    // Read as mdb-watch reads a range: with the library's range queries.
    watchtest::ServedCache served({track});
    ASSERT_TRUE(served.Loaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TrackSnapshot> read = served.Read(c.range);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(SortedIds(read[0]), c.ids);
    }
}

TEST(TimeRangeTest, TheTablesCountsAndSpanAreThoseOfTheRange) {
    const long long midnight = kMarch4 - 3 * kDay;
    TimeRange range = Range(midnight, midnight + 2 * kHour);
    // What the range holds (the test above reads it from the library).
    TrackSnapshot track = Only(AroundMidnight(), {3, 4, 6, 7, 101});
    velto::mdb::DateTime first;
    velto::mdb::DateTime last;
    ASSERT_TRUE(RecordingSpanIn(track, range, &first, &last));
    // Clip 6 spans the range: the span is the range itself.
    EXPECT_EQ(FormatUtcTime(first), "2024-03-01T00:00:00.000Z");
    EXPECT_EQ(FormatUtcTime(last), "2024-03-01T02:00:00.000Z");

    std::string table = FormatTrackTable({track}, range);
    EXPECT_NE(table.find("searching           4  2024-03-01T00:00:00.000Z  "
                         "2024-03-01T02:00:00.000Z       1"),
              std::string::npos)
        << table;

    TrackSnapshot empty = Only(AroundMidnight(), {});
    EXPECT_FALSE(RecordingSpanIn(empty, Range(kMarch4, kMarch4 + kHour), &first, &last));
}

// Records what reaches it.
class Collect : public WatchOutput {
public:
    void Begin(const WatchReport&) override {}
    void Progress(const LoadProgress&) override {}
    void Status(double, velto::mdb::Status) override {}
    // Changes pile up in the order they arrive, so a test can tell which were held back; a report
    // replaces the one before it.
    void Content(double, const TrackChange& change) override { changes.push_back(change); }
    void Dropped(size_t) override {}
    void Loaded(const WatchReport& report, const LoadProgress&) override { loaded = report; }
    void Finish(const WatchReport& report, const LoadProgress&) override { finished = report; }

    std::vector<TrackChange> changes;
    WatchReport loaded;
    WatchReport finished;
};

TEST(TimeRangeTest, TheRangedOutputRestrictsReportsAndChanges) {
    const long long midnight = kMarch4 - 3 * kDay;
    TimeRange range = Range(midnight, midnight + 2 * kHour);
    Collect inner;
    RangeOutput output(&inner, range);
    // The session reads the cache restricted to the range (cache_reading.h); the output passes
    // the tracks on with the range.
    watchtest::ServedCache served({AroundMidnight()});
    ASSERT_TRUE(served.Loaded());
    WatchReport report;
    report.tracks = served.Read(range);
    output.Finish(report, LoadProgress());
    ASSERT_EQ(inner.finished.tracks.size(), 1u);
    EXPECT_EQ(SortedIds(inner.finished.tracks[0]), (std::vector<uint32_t>{3, 4, 6, 7, 101}));
    EXPECT_TRUE(inner.finished.range.hasFrom);

    TrackChange outside;
    outside.recordingsAdded = {Clip(8, kMarch4, kMarch4 + kHour)};
    TrackChange mixed;
    mixed.recordingsAdded = {Clip(9, midnight, midnight + kHour),
                             Clip(10, kMarch4, kMarch4 + kHour)};
    mixed.eventsAdded = {EventAt(104, kMarch4)};
    TrackChange removal;
    removal.recordingsRemoved = {11};
    output.Content(1, outside);
    output.Content(2, mixed);
    output.Content(3, removal);
    ASSERT_EQ(inner.changes.size(), 2u);
    ASSERT_EQ(inner.changes[0].recordingsAdded.size(), 1u);
    EXPECT_EQ(inner.changes[0].recordingsAdded[0].id, 9u);
    EXPECT_TRUE(inner.changes[0].eventsAdded.empty());
    EXPECT_EQ(inner.changes[1].recordingsRemoved, std::vector<uint32_t>{11});
}

}  // namespace
}  // namespace mdbwatch
