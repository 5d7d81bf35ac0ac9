#include "mdb-watch/svg_timeline.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mdb-watch/text_format.h"
#include "watch/built_track.h"
#include "watch/served_cache.h"

namespace mdbwatch {
namespace {

using watchtest::BuiltTrack;
using watchtest::kMarch4;
using watchtest::MakeEvent;
using watchtest::MakeRecording;

// Counts overlapping matches as well, since the search resumes one character after the start of
// the last match: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A small check that the document is well formed: every element closed in order, attribute
// values quoted, and no '&' that does not start a known entity.
bool WellFormed(const std::string& svg, std::string* problem) {
    // Names of the elements still open, innermost last; a closing tag has to match the last one.
    std::vector<std::string> open;
    size_t i = 0;
    while (i < svg.size()) {
        char c = svg[i];
        // A known entity falls through to the ordinary-character step below, which then passes
        // over its letters one by one. Numeric references such as "&#39;" are not in the list and
        // count as a problem.
        if (c == '&') {
            static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
            bool known = false;
            for (const char* entity : kEntities) {
                known = known || svg.compare(i, strlen(entity), entity) == 0;
            }
            if (!known) {
                *problem = "bare & at " + std::to_string(i);
                return false;
            }
        }
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative
        // there and pass for a control character.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') {
            *problem = "control character at " + std::to_string(i);
            return false;
        }
        // U+FFFE and U+FFFF, which XML does not allow, and bytes that are not UTF-8.
        if (svg.compare(i, 3, "\xEF\xBF\xBE") == 0 || svg.compare(i, 3, "\xEF\xBF\xBF") == 0) {
            *problem = "noncharacter at " + std::to_string(i);
            return false;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            size_t pos = i;
            uint32_t decoded = NextCodePoint(svg, &pos);
            // The decoder answers 0xFFFD for bad input, but the text may also hold a genuine
            // U+FFFD as a replacement. Comparing with its own bytes, EF BF BD, tells the two
            // apart.
            if (decoded == 0xFFFD && svg.compare(i, 3, "\xEF\xBF\xBD") != 0) {
                *problem = "invalid UTF-8 at " + std::to_string(i);
                return false;
            }
            i = pos;
            continue;
        }
        if (c != '<') {
            ++i;
            continue;
        }
        // The first '>' is taken as the end of the tag, which relies on '>' being escaped inside
        // attribute values.
        size_t close = svg.find('>', i);
        if (close == std::string::npos) {
            *problem = "unclosed tag";
            return false;
        }
        std::string tag = svg.substr(i + 1, close - i - 1);
        i = close + 1;
        // The XML declaration has no closing tag, so it must not go on the stack.
        if (tag[0] == '?') continue;
        if (Count(tag, "\"") % 2 != 0) {
            *problem = "unbalanced quotes in <" + tag + ">";
            return false;
        }
        if (tag[0] == '/') {
            std::string name = tag.substr(1);
            if (open.empty() || open.back() != name) {
                *problem = "</" + name + "> closes " + (open.empty() ? "nothing" : open.back());
                return false;
            }
            open.pop_back();
        } else if (tag.back() != '/') {
            // The name ends at the first space: <g class="track"> pushes "g". Without attributes
            // find() gives npos and the whole tag is the name. Self-closing tags never get here,
            // as they end in '/'.
            open.push_back(tag.substr(0, tag.find(' ')));
        }
    }
    if (!open.empty()) {
        *problem = "<" + open.back() + "> left open";
        return false;
    }
    return true;
}

// Recordings last 50 seconds and start every 60, which leaves gaps of 10 seconds; three of them
// span 170 seconds. Events come every 7 seconds and cycle through five types, so five or more
// events cover every type. Zero for either count gives an empty list.
TrackSnapshot Sample(uint32_t number, const std::u16string& name, int recordings, int events) {
    BuiltTrack track(number, name);
    std::vector<velto::mdb::Recording> list;
    for (int i = 0; i < recordings; ++i) {
        list.push_back(MakeRecording(i + 1, kMarch4 + i * 60, kMarch4 + i * 60 + 50));
    }
    track.SetRecordings(list);
    std::vector<velto::mdb::Event> marks;
    static const velto::mdb::EventType kTypes[] = {
        velto::mdb::EventTypeCode448, velto::mdb::EventTypeCode451, velto::mdb::EventTypeCode2342,
        velto::mdb::EventTypeCode450, velto::mdb::EventTypeOther};
    for (int i = 0; i < events; ++i) {
        marks.push_back(MakeEvent(i + 1, kTypes[i % 5], kMarch4 + i * 7));
    }
    track.SetEvents(marks);
    return SnapshotOf(track);
}

TEST(SvgTimelineTest, DrawsOneRowPerTrackWithItsBarsMarksAndLabels) {
    std::vector<TrackSnapshot> tracks = {Sample(17, u"Main/Lobby", 3, 10),
                                         Sample(18, u"Main/Gate", 0, 0)};
    std::string svg = RenderTimelineSvg(tracks, "recorder at 127.0.0.1:7701");
    std::string problem;
    ASSERT_TRUE(WellFormed(svg, &problem)) << problem;
    EXPECT_EQ(svg.compare(0, 5, "<?xml"), 0);
    EXPECT_EQ(Count(svg, "<g class=\"track\">"), 2u);
    EXPECT_NE(svg.find("recorder at 127.0.0.1:7701"), std::string::npos);
    EXPECT_NE(svg.find("17  Main/Lobby"), std::string::npos);
    EXPECT_NE(svg.find("18  Main/Gate"), std::string::npos);
    EXPECT_NE(svg.find("3 rec, 10 ev, complete"), std::string::npos);
    // Three recordings with room to spare: three bars of their own.
    size_t bars = svg.find("fill=\"#3b7dd8\"/>");
    ASSERT_NE(bars, std::string::npos);
    // A row's bars share one path, and each bar begins with its own "M" move. Stepping back from
    // the fill to the start of that path keeps other paths out of the count.
    size_t path = svg.rfind("<path d=\"", bars);
    EXPECT_EQ(Count(svg.substr(path, bars - path), "M"), 3u);
    // Every event type has its colour.
    for (const char* colour : {"#d94040", "#e8912d", "#8e44ad", "#2e9e5b", "#555555"}) {
        EXPECT_NE(svg.find(std::string("stroke=\"") + colour), std::string::npos) << colour;
    }
    EXPECT_NE(svg.find("times in UTC"), std::string::npos);
}

TEST(SvgTimelineTest, NamesFromTheDeviceAreEscaped) {
    std::vector<TrackSnapshot> tracks = {Sample(1, u"<b>&\"'\u0001", 1, 0)};
    std::string svg = RenderTimelineSvg(tracks, "a < b & c");
    std::string problem;
    ASSERT_TRUE(WellFormed(svg, &problem)) << problem;
    // Markup characters survive as entities, but U+0001 is not allowed in XML 1.0 even when
    // escaped, so U+FFFD stands in its place.
    EXPECT_NE(svg.find("&lt;b&gt;&amp;&quot;&apos;\xEF\xBF\xBD"), std::string::npos);
    EXPECT_NE(svg.find("a &lt; b &amp; c"), std::string::npos);
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
}

TEST(SvgTimelineTest, CharactersXmlForbidsAreReplaced) {
    std::vector<TrackSnapshot> tracks = {Sample(1, u"a\uffffb\ufffec\x1b", 1, 0),
                                         Sample(2, u"\U0001F4F9 ok", 1, 0)};
    // A title from the command line may hold bytes that are not UTF-8.
    std::string svg = RenderTimelineSvg(tracks, "dev \xC0\xAF \xED\xA0\x80 \xFF");
    std::string problem;
    // The title arrives as bytes while the names arrive as UTF-16, so it exercises other input: C0
    // AF is an overlong form, ED A0 80 an encoded surrogate, and FF never occurs in UTF-8.
    EXPECT_TRUE(WellFormed(svg, &problem)) << problem;
    // The literal is split because \x takes as many hex digits as follow: "\xBDb" would swallow
    // the 'b'.
    EXPECT_NE(svg.find("a\xEF\xBF\xBD"
                       "b\xEF\xBF\xBD"
                       "c\xEF\xBF\xBD"),
              std::string::npos);
    EXPECT_NE(svg.find("\xF0\x9F\x93\xB9 ok"), std::string::npos);
}

TEST(SvgTimelineTest, TheLegendListsOnlyTheKindsOfEventPresent) {
    TrackSnapshot one = Sample(1, u"A", 2, 0);
    EventSnapshot event;
    event.type = 1;
    event.begin = one.recordings[0].begin;
    one.events = {event};
    TrackSnapshot odd = Sample(2, u"B", 2, 0);
    event.type = 77;  // no style of its own: drawn and listed as "other"
    odd.events = {event};
    struct Case {
        const char* what;
        std::vector<TrackSnapshot> tracks;
        std::vector<const char*> listed;
        std::vector<const char*> left;
    };
    const Case cases[] = {
        {"one kind", {one}, {"event code 448"}, {"event code 451", "event other"}},
        {"an unknown kind", {odd}, {"event other"}, {"event code 448"}},
        {"no events", {Sample(3, u"C", 2, 0)}, {}, {"event code", "event other"}},
        {"every kind",
         {Sample(4, u"D", 2, 10)},
         {"event code 448", "event code 451", "event code 2342", "event code 450", "event other"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string svg = RenderTimelineSvg(c.tracks, "t");
        std::string legend = svg.substr(svg.find("<g class=\"legend\""));
        for (const char* text : c.listed) EXPECT_NE(legend.find(text), std::string::npos) << text;
        for (const char* text : c.left) EXPECT_EQ(legend.find(text), std::string::npos) << text;
        EXPECT_EQ(legend.find("not recorded"), std::string::npos);
    }
    // The gaps are the library's, read with the track as mdb-watch reads it.
    watchtest::ServedCache served({Sample(5, u"E", 3, 0)});
    ASSERT_TRUE(served.Loaded());
    std::string shaded = RenderTimelineSvg(served.Read(TimeRange(), true, 1000), "t",
                                           TimelineLayout(), TimeRange(), 1000);
    EXPECT_NE(shaded.find("class=\"gaps\""), std::string::npos);
    EXPECT_NE(shaded.find("not recorded"), std::string::npos);
}

// The x of the first text that holds `part`.
double TextX(const std::string& svg, const std::string& part) {
    // Goes back from the wanted text to the nearest <text> whose first attribute is x; atof() then
    // stops at the closing quote. The text has to be present for the result to mean anything.
    size_t at = svg.find(part);
    size_t open = svg.rfind("<text x=\"", at);
    return atof(svg.c_str() + open + strlen("<text x=\""));
}

TEST(SvgTimelineTest, TheCountsOnTheRightAreNeverCutOff) {
    std::vector<TrackSnapshot> tracks = {Sample(1, u"Camera", 200000, 100000),
                                         Sample(2, u"Door", 1, 0)};
    // A status with a long name makes the widest label longer still.
    tracks[0].status = velto::mdb::StatusNoAccess;
    TimelineLayout layout;
    std::string svg = RenderTimelineSvg(tracks, "t", layout);
    const std::string label = "200000 rec, 100000 ev, noAccess";
    ASSERT_NE(svg.find(label), std::string::npos);
    // At 11 pixels, no character is wider than 7.
    EXPECT_LE(TextX(svg, label) + 7 * label.size(), static_cast<double>(layout.width));
    // Both rows' counts start at the same place.
    EXPECT_EQ(TextX(svg, label), TextX(svg, "1 rec, 0 ev"));
}

TEST(SvgTimelineTest, ATallPictureHasTheTimesAtItsBottomToo) {
    std::vector<TrackSnapshot> few = {Sample(1, u"A", 3, 0), Sample(2, u"B", 3, 0)};
    std::vector<TrackSnapshot> many;
    for (uint32_t i = 1; i <= 20; ++i) many.push_back(Sample(i, u"Cam", 3, 0));
    std::string low = RenderTimelineSvg(few, "t");
    std::string tall = RenderTimelineSvg(many, "t");
    EXPECT_EQ(Count(low, "class=\"below\""), 0u);
    size_t ticks = Count(tall, "text-anchor=\"middle\"");
    EXPECT_GT(Count(tall, "class=\"below\""), 0u);
    // Labels above and below the rows are both centred, so half of the centred texts being "below"
    // means that each tick is labelled once at either end.
    EXPECT_EQ(Count(tall, "class=\"below\"") * 2, ticks);
    std::string problem;
    EXPECT_TRUE(WellFormed(tall, &problem)) << problem;
}

// The labels of the ticks above the rows, in order.
std::vector<std::string> TickLabels(const std::string& svg) {
    std::vector<std::string> labels;
    const std::string mark = "text-anchor=\"middle\" font-size=\"11\" fill=\"#444\">";
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        size_t open = svg.rfind("<text", at);
        // Nineteen is the length of the compared prefix. Skipping these labels keeps a tall
        // picture from listing its ticks twice.
        if (svg.compare(open, 19, "<text class=\"below\"") == 0) continue;
        size_t begin = at + mark.size();
        labels.push_back(svg.substr(begin, svg.find('<', begin) - begin));
    }
    return labels;
}

// The base is 8766 days after 2000-01-01: 24 years of 365 days plus six leap days, times 86400
// seconds.
TEST(SvgTimelineTest, TicksFallOnCalendarBoundaries) {
    // Seconds since 2000-01-01 of some midnights (UTC).
    const long long jan1 = 757382400;  // 2024-01-01
    struct Case {
        const char* what;
        long long from;
        long long to;
        std::vector<std::string> labels;
    };
    // The ends of the range count as ticks. Day 56 of 2024 is February 26 and day 63 is March 4,
    // which gives eight labels with the leap day among them. Six times 366 days is 2196, four more
    // than the years 2024 to 2029 have, so the range reaches January 5, 2030 and includes that
    // year's tick.
    const Case cases[] = {
        {"a year: quarters",
         jan1,
         jan1 + 366 * 86400LL,
         {"2024-01", "2024-04", "2024-07", "2024-10", "2025-01"}},
        {"across a month's end: days",
         jan1 + 56 * 86400LL,
         jan1 + 63 * 86400LL,
         {"2024-02-26", "2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01", "2024-03-02",
          "2024-03-03", "2024-03-04"}},
        {"across midnight: hours",
         jan1 + 60 * 86400LL - 3 * 3600,
         jan1 + 60 * 86400LL + 3 * 3600,
         {"21:00", "22:00", "23:00", "00:00", "01:00", "02:00", "03:00"}},
        {"six years",
         jan1,
         jan1 + 6 * 366 * 86400LL,
         {"2024", "2025", "2026", "2027", "2028", "2029", "2030"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackSnapshot track;
        track.number = 1;
        RecordingSnapshot recording;
        recording.begin = velto::mdb::DateTime(static_cast<ULONG>(c.from));
        recording.end = velto::mdb::DateTime(static_cast<ULONG>(c.to));
        // This recording is the track's entire content, so it alone fixes the time range that the
        // ticks divide.
        track.recordings = {recording};
        EXPECT_EQ(TickLabels(RenderTimelineSvg({track}, "t")), c.labels);
    }
}

// The large sample holds 300000 records, so the limit leaves less than one byte for each. Drawing
// records one by one could not meet it; they have to be merged by pixel.
TEST(SvgTimelineTest, TheSizeDoesNotGrowWithTheRecords) {
    std::vector<TrackSnapshot> small = {Sample(1, u"Camera", 2000, 2000)};
    std::vector<TrackSnapshot> large = {Sample(1, u"Camera", 200000, 100000)};
    std::string smallSvg = RenderTimelineSvg(small, "t");
    std::string largeSvg = RenderTimelineSvg(large, "t");
    std::string problem;
    ASSERT_TRUE(WellFormed(largeSvg, &problem)) << problem;
    // At most one bar per pixel and one mark per pixel and type.
    EXPECT_LT(largeSvg.size(), 200000u);
    EXPECT_LT(smallSvg.size(), 200000u);
}

TEST(SvgTimelineTest, AnEmptyCacheSaysSo) {
    std::string svg = RenderTimelineSvg({}, "nothing");
    std::string problem;
    ASSERT_TRUE(WellFormed(svg, &problem)) << problem;
    EXPECT_NE(svg.find("no recordings or events"), std::string::npos);

    // A track without records still gets its row and label.
    std::vector<TrackSnapshot> emptyTracks = {Sample(3, u"Spare", 0, 0)};
    svg = RenderTimelineSvg(emptyTracks, "nothing");
    ASSERT_TRUE(WellFormed(svg, &problem)) << problem;
    EXPECT_NE(svg.find("3  Spare"), std::string::npos);
}

TEST(SvgTimelineTest, ASingleInstantAndTheWholeTimeRangeAreDrawn) {
    // One event makes a time range of zero length, by which a scale from seconds to pixels cannot
    // be divided.
    std::vector<TrackSnapshot> instant = {Sample(1, u"One", 0, 1)};
    std::string problem;
    EXPECT_TRUE(WellFormed(RenderTimelineSvg(instant, "t"), &problem)) << problem;

    BuiltTrack wide(2, u"Wide");
    // 4294967295 is the largest 32-bit time, in the year 2136. Stepping to a tick beyond it would
    // wrap around in 32 bits.
    wide.SetRecordings({MakeRecording(1, 0, 10), MakeRecording(2, 4294967000u, 4294967295u)});
    std::vector<TrackSnapshot> tracks = {SnapshotOf(wide)};
    std::string svg = RenderTimelineSvg(tracks, "t");
    EXPECT_TRUE(WellFormed(svg, &problem)) << problem;
    // Ticks of whole years, labelled by the year, from 2000 on.
    EXPECT_NE(svg.find(">2000</text>"), std::string::npos);
}

TEST(SvgTimelineTest, WritesTheFileAndReportsAFailure) {
    std::string error;
    const std::string path = "watch_timeline_test.svg";
    ASSERT_TRUE(WriteTextFile(path, "<svg/>\n", &error)) << error;
    // Binary mode shows the bytes as they are on disk, without newline translation.
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[16] = {0};
    size_t got = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    // Removing the file before the comparison cleans up even when the contents are wrong.
    remove(path.c_str());
    EXPECT_EQ(std::string(buffer, got), "<svg/>\n");

    EXPECT_FALSE(WriteTextFile("no_such_directory/x.svg", "x", &error));
    EXPECT_NE(error.find("no_such_directory/x.svg"), std::string::npos);
}

// A file that cannot be opened reads as "(none)", which sets it apart from an empty one.
std::string ReadAll(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return "(none)";
    char buffer[256];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    fclose(file);
    return text;
}

TEST(SvgTimelineTest, AnAtomicWritingReplacesTheWholeFileAndLeavesNothingBeside) {
    const std::string path = "watch_timeline_atomic_test.svg";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "<svg>old</svg>\n", &error)) << error;
    // The second writing meets an existing file, the case in which a plain rename() fails on
    // Windows.
    ASSERT_TRUE(WriteFileAtomically(path, "<svg>new</svg>\n", &error)) << error;
    EXPECT_EQ(ReadAll(path), "<svg>new</svg>\n");
    // No neighbour with the ".part" suffix may remain after success.
    EXPECT_EQ(ReadAll(path + ".part"), "(none)");
    remove(path.c_str());

    EXPECT_FALSE(WriteFileAtomically("no_such_directory/x.svg", "x", &error));
    EXPECT_FALSE(error.empty());
}

// A title longer than the picture is wide is wrapped, not cut: every character of it is in the
// picture, each line within the width, and the rows move down to make room.
TEST(SvgTimelineTest, ALongTitleIsWrappedWhole) {
    const std::string title =
        "mdb-watch: recorder at admin@camera-recorder-of-the-north-building.example:7701, "
        "hardware version 0x10000000, tracks: 17,18,19,20,21,22,23,24,25,26,27,28, "
        "updates: on, range: 2024-03-04T00:00:00.000Z .. 2024-03-05T00:00:00.000Z";
    const std::vector<std::string> lines = TitleLines(title, 1200);
    ASSERT_EQ(lines.size(), 2u);
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_LE(DisplayWidth(line) * 10, 1200u - 16u) << line;
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, title);
    // A part longer than a line, of characters of several bytes, is cut between characters.
    const std::string wide(300, 'x');
    std::string cameras;
    for (int i = 0; i < 150; ++i) cameras += "\xC3\xA9";
    for (const std::string& text : {wide, cameras}) {
        std::string back;
        for (const std::string& line : TitleLines(text, 400)) {
            EXPECT_LE(DisplayWidth(line), 38u);
            back += line;
        }
        EXPECT_EQ(back, text);
    }
    EXPECT_EQ(TitleLines("short", 1200), std::vector<std::string>{"short"});

    std::vector<TrackSnapshot> tracks = {Sample(1, u"A", 2, 0)};
    const std::string svg = RenderTimelineSvg(tracks, title);
    std::string problem;
    EXPECT_TRUE(WellFormed(svg, &problem)) << problem;
    for (const std::string& line : lines) {
        EXPECT_NE(svg.find(">" + XmlEscape(line) + "</text>"), std::string::npos) << line;
    }
    EXPECT_NE(svg.find("<g transform=\"translate(0 19)\">"), std::string::npos);
    EXPECT_EQ(RenderTimelineSvg(tracks, "short").find("translate("), std::string::npos);
}

}  // namespace
}  // namespace mdbwatch
