#include "mdb-watch/coverage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mdb-watch/json_output.h"
#include "mdb-watch/svg_timeline.h"
#include "mdb-watch/text_output.h"
#include "watch/served_cache.h"

namespace mdbwatch {
namespace {

constexpr long long kMinute = 60 * 1000;
constexpr long long kHour = 60 * kMinute;
// 2024-02-29T23:00:00Z: the range below crosses midnight and the month's end.
constexpr long long kStart = 762562800LL * 1000;

TrackSnapshot Track(const std::vector<std::pair<long long, long long>>& clips,
                    uint32_t number = 1) {
    TrackSnapshot track;
    track.number = number;
    track.name = "Gate";
    for (const auto& clip : clips) {
        RecordingSnapshot recording;
        recording.begin = DateTimeOf(kStart + clip.first);
        recording.end = DateTimeOf(kStart + clip.second);
        track.recordings.push_back(recording);
    }
    return track;
}

typedef std::vector<std::pair<long long, long long>> Spans;  // relative to kStart

Spans GapsOf(const TrackCoverage& coverage) {
    Spans gaps;
    for (const Gap& gap : coverage.gaps) gaps.emplace_back(gap.begin - kStart, gap.end - kStart);
    return gaps;
}

TEST(CoverageTest, FindsTheStretchesNoRecordingCovers) {
    // The range: 23:00 .. 03:00, four hours.
    const long long from = kStart;
    const long long to = kStart + 4 * kHour;
    struct Case {
        const char* what;
        Spans clips;
        long long minimumGap;
        Spans gaps;
        long long recorded;
    };
    const Case cases[] = {
        {"a range with no clips", {}, 1000, {{0, 4 * kHour}}, 0},
        {"one clip over the whole range and beyond", {{-kHour, 5 * kHour}}, 1000, {}, 4 * kHour},
        {"clips straddling both ends",
         {{-30 * kMinute, kHour}, {3 * kHour, 4 * kHour + kMinute}},
         1000,
         {{kHour, 3 * kHour}},
         2 * kHour},
        {"clips that touch leave no gap", {{0, kHour}, {kHour, 4 * kHour}}, 1000, {}, 4 * kHour},
        {"overlapping clips count once, in any order",
         {{2 * kHour, 4 * kHour}, {0, 3 * kHour}, {kHour, 2 * kHour}},
         1000,
         {},
         4 * kHour},
        {"midnight uncovered",
         {{0, 55 * kMinute}, {65 * kMinute, 4 * kHour}},
         1000,
         {{55 * kMinute, 65 * kMinute}},
         4 * kHour - 10 * kMinute},
        {"gaps shorter than the minimum are left out",
         {{0, kHour}, {kHour + 30 * 1000, 2 * kHour}, {3 * kHour, 4 * kHour}},
         kMinute,
         {{2 * kHour, 3 * kHour}},
         3 * kHour - 30 * 1000},
        {"a clip of no length covers nothing", {{kHour, kHour}}, 1000, {{0, 4 * kHour}}, 0},
        {"clips outside the range",
         {{-2 * kHour, -kHour}, {5 * kHour, 6 * kHour}},
         1000,
         {{0, 4 * kHour}},
         0},
    };
    // Each case a track of one device, read as mdb-watch reads the gaps: from the library.
    std::vector<TrackSnapshot> tracks;
    for (const Case& c : cases) {
        tracks.push_back(Track(c.clips, static_cast<uint32_t>(1 + tracks.size())));
    }
    watchtest::ServedCache served(tracks);
    ASSERT_TRUE(served.Loaded());
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::vector<TrackSnapshot> read = {tracks[i]};
        ReadCoverage(served.database(), from, to, c.minimumGap, &read);
        const TrackCoverage& coverage = read[0].coverage;
        EXPECT_EQ(GapsOf(coverage), c.gaps);
        EXPECT_EQ(coverage.recorded, c.recorded);
        EXPECT_DOUBLE_EQ(coverage.share, static_cast<double>(c.recorded) / (4 * kHour));
    }
}

TEST(CoverageTest, TheSpanIsTheRangeOrElseTheRecordingsOfAllTracks) {
    std::vector<TrackSnapshot> tracks = {Track({{kHour, 2 * kHour}}),
                                         Track({{-kHour, 30 * kMinute}})};
    long long from = 0;
    long long to = 0;
    // With neither bound given, the earliest begin and the latest end count across tracks: the
    // begin comes from the second track (-1h) and the end from the first (2h).
    ASSERT_TRUE(CoverageSpan(tracks, TimeRange(), &from, &to));
    EXPECT_EQ(from, kStart - kHour);
    EXPECT_EQ(to, kStart + 2 * kHour);
    TimeRange range;
    range.hasFrom = true;
    range.from = kStart;
    // A given bound replaces only its own side. The begin moves up to kStart although a recording
    // starts an hour earlier, and the end still comes from the recordings.
    ASSERT_TRUE(CoverageSpan(tracks, range, &from, &to));
    EXPECT_EQ(from, kStart);
    EXPECT_EQ(to, kStart + 2 * kHour);
    // Nothing recorded and an open range: nowhere to look.
    EXPECT_FALSE(CoverageSpan({Track({})}, range, &from, &to));
    range.hasTo = true;
    range.to = kStart + kHour;
    // Both bounds are known now, so the span exists even without a recording.
    EXPECT_TRUE(CoverageSpan({Track({})}, range, &from, &to));
}

// From minutes up, two units are shown and the second is padded to two digits: 76h is 3 * 24h +
// 4h, hence 3d04h.
TEST(CoverageTest, LengthsReadAsPeopleWriteThem) {
    EXPECT_EQ(FormatLength(45250), "45.250s");
    EXPECT_EQ(FormatLength(12 * kMinute + 30000), "12m30s");
    EXPECT_EQ(FormatLength(6 * kHour), "6h00m");
    EXPECT_EQ(FormatLength(76 * kHour), "3d04h");
}

TEST(CoverageTest, EveryOutputShowsTheGaps) {
    WatchReport report;
    report.gaps = true;
    report.minGapMillis = 1000;
    report.range.hasFrom = true;
    report.range.from = kStart;
    report.range.hasTo = true;
    report.range.to = kStart + 4 * kHour;
    watchtest::ServedCache served({Track({{0, kHour}, {3 * kHour, 5 * kHour}})});
    ASSERT_TRUE(served.Loaded());
    report.tracks = served.Read(report.range, true, report.minGapMillis);

    std::string table = FormatGapTable(report);
    EXPECT_NE(table.find("Gate  recorded  50.0%, 1 gap\n"), std::string::npos) << table;
    EXPECT_NE(table.find("2024-03-01T00:00:00.000Z .. 2024-03-01T02:00:00.000Z  2h00m"),
              std::string::npos)
        << table;

    Json json = ReportJson(report);
    EXPECT_EQ(json["gapSpan"]["from"], "2024-02-29T23:00:00.000Z");
    EXPECT_EQ(json["gapSpan"]["minimumSeconds"], 1.0);
    const Json& track = json["tracks"][0];
    EXPECT_EQ(track["coverage"], 0.5);
    ASSERT_EQ(track["gaps"].size(), 1u);
    EXPECT_EQ(track["gaps"][0]["begin"], "2024-03-01T00:00:00.000Z");
    EXPECT_EQ(track["gaps"][0]["seconds"], 7200.0);

    std::string svg = RenderTimelineSvg(report.tracks, "t", TimelineLayout(), report.range, 1000);
    EXPECT_NE(svg.find("class=\"gaps\""), std::string::npos);
    EXPECT_EQ(RenderTimelineSvg(report.tracks, "t", TimelineLayout(), report.range)
                  .find("class=\"gaps\""),
              std::string::npos);
}

}  // namespace
}  // namespace mdbwatch
