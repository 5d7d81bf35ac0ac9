#include "mdb-watch/svg_timeline.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "mdb-watch/console.h"
#include "mdb-watch/coverage.h"
#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

constexpr int kTop = 72;  // the first row starts here, below the title and the axis
constexpr int kAxisY = 58;
constexpr int kLegendHeight = 44;
constexpr double kDay = 86400;
// About the width of one character of the bold 15-pixel title; generous, so that none is cut.
constexpr int kTitleCharWidth = 10;
constexpr int kTitleLineHeight = 19;

const char* const kBarColour = "#3b7dd8";
const char* const kRowShade = "#f3f5f8";
const char* const kGridColour = "#d5dae1";
const char* const kGapColour = "#f6c9c9";

struct EventStyle {
    unsigned int type;
    const char* colour;
    const char* label;
};

// The order here is the order in the legend. The entry 65535 stands for every type without a style
// of its own; LegendType returns that number and EventColour repeats its colour, so the three must
// be changed together.
const EventStyle kEventStyles[] = {
    {1, "#d94040", "code 448"}, {2, "#e8912d", "code 451"},  {3, "#8e44ad", "code 2342"},
    {4, "#2e9e5b", "code 450"}, {65535, "#555555", "other"},
};

// The legend entry of an event type: its own, or "other" for a type without a style.
unsigned int LegendType(unsigned int type) {
    for (const EventStyle& style : kEventStyles) {
        if (style.type == type) return type;
    }
    return 65535;
}

const char* EventColour(unsigned int type) {
    for (const EventStyle& style : kEventStyles) {
        if (style.type == type) return style.colour;
    }
    return "#555555";
}

// Writes a coordinate with at most one decimal to keep the markup short: 12.34 becomes "12.3" and
// 12.0 becomes "12".
std::string Number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", value);
    std::string result = text;
    if (result.size() > 2 && result.compare(result.size() - 2, 2, ".0") == 0) {
        result.resize(result.size() - 2);
    }
    return result;
}

std::string Count(size_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

// The time span of the picture, in seconds since 2000-01-01: the range's ends where given,
// otherwise the ends of everything drawn.
bool DrawnSpan(const std::vector<TrackSnapshot>& tracks, const TimeRange& range, double* from,
               double* to) {
    bool any = false;
    double low = 0;
    double high = 0;
    // Widens the span to take in one interval; the ends are swapped first if they come in reverse
    // order. The first call sets both ends, whatever their values.
    auto take = [&](double begin, double end) {
        if (end < begin) std::swap(begin, end);
        if (!any || begin < low) low = begin;
        if (!any || end > high) high = end;
        any = true;
    };
    for (const TrackSnapshot& track : tracks) {
        for (const RecordingSnapshot& recording : track.recordings) {
            take(TimeSeconds(recording.begin), TimeSeconds(recording.end));
        }
        for (const EventSnapshot& event : track.events) {
            take(TimeSeconds(event.begin), TimeSeconds(event.end));
        }
    }
    // The range is in milliseconds, the picture in seconds. A given end replaces the one found in
    // the data, even if it cuts some of the data off.
    if (range.hasFrom) low = range.from / 1000.0;
    if (range.hasTo) high = range.to / 1000.0;
    // A range with both ends can be drawn without any data; with only one end given and no data
    // there is no span.
    if (range.hasFrom && range.hasTo) any = true;
    if (!any) return false;
    // Plot divides by the length of the span, which is zero for a single instant. An instant at
    // 7200 s gives the span 5400 to 9000.
    if (high - low < 60) {
        // A single instant (or nearly): half an hour either side, so that it shows.
        low -= 1800;
        high += 1800;
    }
    *from = low;
    *to = high;
    return true;
}

// Picks the smallest step that divides the span into at most ten parts. For one day, 3600 s would
// give 24 parts and 10800 s gives 8, so the ticks are three hours apart. Spans too long for the
// table get steps of a century.
double TickStep(double span) {
    static const double kSteps[] = {
        1,          5,           10,          30,          60,          300,        600,
        900,        1800,        3600,        3 * 3600,    6 * 3600,    12 * 3600,  kDay,
        2 * kDay,   7 * kDay,    14 * kDay,   30 * kDay,   91 * kDay,   182 * kDay, 365 * kDay,
        730 * kDay, 1826 * kDay, 3652 * kDay, 7305 * kDay, 18262 * kDay};
    for (double step : kSteps) {
        if (span / step <= 10) return step;
    }
    return 36525 * kDay;
}

std::string TickLabel(double seconds, double step, double span) {
    // Keeps the value within 32 bits unsigned, as converting a double outside the target type's
    // range is undefined behaviour.
    double clamped = std::max(0.0, std::min(seconds, 4294967295.0));
    std::string text = FormatUtcTime(velto::mdb::DateTime(static_cast<ULONG>(clamped)));
    // The cuts below rely on the fixed positions of "2024-03-04 07:08:09". The steps are tested
    // from the longest down, so each test may assume that the earlier ones failed.
    if (step >= 360 * kDay) return text.substr(0, 4);           // 2024
    if (step >= 30 * kDay) return text.substr(0, 7);            // 2024-03
    if (step >= kDay) return text.substr(0, 10);                // 2024-03-04
    if (step >= 60 && span <= kDay) return text.substr(11, 5);  // 07:00
    // Over more than a day the time alone would be ambiguous, so the month and day go before it:
    // "03-04 07:00".
    if (step >= 60) return text.substr(5, 5) + " " + text.substr(11, 5);
    return text.substr(11, 8);  // 07:08:09
}

// Maps times to horizontal pixels. The plot takes what the label and count columns leave of the
// picture's width, but at least 100 pixels. The two ends of the span must differ.
class Plot {
public:
    Plot(const TimelineLayout& layout, double from, double to)
        : left_(layout.labelWidth),
          width_(std::max(100, layout.width - layout.labelWidth - layout.countWidth)),
          from_(from),
          to_(to) {}

    // With the plot starting at 200 and 800 wide, the middle of the span lands at 600. Times
    // outside the span are moved to the nearer edge, so nothing is drawn over the labels or the
    // counts.
    double X(double seconds) const {
        double x = left_ + (seconds - from_) / (to_ - from_) * width_;
        return std::max<double>(left_, std::min<double>(left_ + width_, x));
    }
    int Left() const { return left_; }
    int Width() const { return width_; }
    double From() const { return from_; }
    double To() const { return to_; }

private:
    int left_;
    int width_;
    double from_;
    double to_;
};

// A picture of more rows than this has the time labels at its bottom as well.
constexpr size_t kRowsForSecondAxis = 12;
constexpr int kBottomAxisHeight = 20;
// About the width of one character of the 11-pixel labels; generous, so that none is cut.
constexpr int kSmallCharWidth = 7;

// The times of the ticks, in seconds since 2000-01-01: multiples of the step (which are
// whole minutes, hours and days, as 2000-01-01 began a day), or for steps of a month and more
// the starts of calendar months, every so many months.
std::vector<double> TickTimes(double from, double to, double step) {
    std::vector<double> ticks;
    if (step < 30 * kDay) {
        // Starts at the first multiple of the step that is not before the span. The small
        // allowance keeps a tick that falls on the very end from being lost to rounding.
        for (double tick = ceil(from / step) * step; tick <= to + 1e-6; tick += step) {
            ticks.push_back(tick);
        }
        return ticks;
    }
    // Turns the step into months by the average month of 30.4375 days: 30 days give 1, 91 give 3,
    // 182 give 6 and 365 give 12.
    int months = std::max(1, static_cast<int>(lround(step / (30.4375 * kDay))));
    if (months > 1 && months < 12) months = months <= 3 ? 3 : 6;  // quarters, half years
    if (months > 12) months = (months + 11) / 12 * 12;            // whole years
    std::string text = FormatUtcTime(
        velto::mdb::DateTime(static_cast<ULONG>(std::max(0.0, std::min(from, 4294967295.0)))));
    int year = atoi(text.substr(0, 4).c_str());
    int month = atoi(text.substr(5, 2).c_str()) - 1;
    // Counts months through the years, so that rounding up to the step carries into the next year
    // by itself. For March 2024 and quarters, 24290 becomes 24291, which is April 2024.
    int index = year * 12 + month;
    index = (index + months - 1) / months * months;  // the first start on the step
    // The loop normally ends at the first tick past the span; the limit of 64 bounds the list in
    // any case.
    for (; ticks.size() < 64; index += months) {
        char start[40];
        snprintf(start, sizeof start, "%04d-%02d-01", index / 12, index % 12 + 1);
        long long millis = 0;
        if (!ParseTimeText(start, ZoneOfPlainTimes::kUtc, false, &millis)) break;
        double tick = millis / 1000.0;
        if (tick > to + 1e-6) break;
        // The first index can be the month in which the span begins, whose first day may lie
        // before the span; such a tick is skipped.
        if (tick >= from - 1e-6) ticks.push_back(tick);
    }
    return ticks;
}

void AppendAxis(const Plot& plot, int bottom, bool labelsBelow, std::string* svg) {
    double span = plot.To() - plot.From();
    double step = TickStep(span);
    *svg += "<g class=\"axis\">\n";
    *svg += "<line x1=\"" + Number(plot.Left()) + "\" y1=\"" + Number(kAxisY) + "\" x2=\"" +
            Number(plot.Left() + plot.Width()) + "\" y2=\"" + Number(kAxisY) +
            "\" stroke=\"#888\"/>\n";
    // Each grid line runs from the axis down through all rows. The axis has to be appended before
    // the rows, or the lines would cross the bars.
    for (double tick : TickTimes(plot.From(), plot.To(), step)) {
        std::string x = Number(plot.X(tick));
        *svg += "<line x1=\"" + x + "\" y1=\"" + Number(kAxisY) + "\" x2=\"" + x + "\" y2=\"" +
                Number(bottom) + "\" stroke=\"" + kGridColour + "\"/>\n";
        std::string label = XmlEscape(TickLabel(tick, step, span));
        *svg += "<text x=\"" + x + "\" y=\"" + Number(kAxisY - 6) +
                "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#444\">" + label + "</text>\n";
        if (labelsBelow) {
            *svg += "<text class=\"below\" x=\"" + x + "\" y=\"" + Number(bottom + 14) +
                    "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#444\">" + label +
                    "</text>\n";
        }
    }
    // The dates of the range, where the tick labels show times of day only.
    if (step < kDay) {
        // A step of a day makes TickLabel return the plain date. A span within one day shows that
        // date once, a longer one shows both ends.
        std::string first = TickLabel(plot.From(), kDay, span);
        std::string last = TickLabel(plot.To(), kDay, span);
        std::string range = first == last ? first : first + " .. " + last;
        *svg += "<text x=\"8\" y=\"" + Number(kAxisY - 6) + "\" font-size=\"11\" fill=\"#444\">" +
                XmlEscape(range) + "</text>\n";
    }
    *svg += "</g>\n";
}

// A row shows each recording on its own while they average at least this many pixels.
constexpr double kPixelsPerSeparateBar = 4;

// Bars of the recordings: one each, a pixel apart, when the row has room; otherwise merged
// where they meet within a pixel.
void AppendBars(const Plot& plot, const TrackSnapshot& track, int rowTop, std::string* svg) {
    std::vector<std::pair<double, double>> spans;
    spans.reserve(track.recordings.size());
    for (const RecordingSnapshot& recording : track.recordings) {
        double x0 = plot.X(TimeSeconds(recording.begin));
        double x1 = plot.X(TimeSeconds(recording.end));
        if (x1 < x0) std::swap(x0, x1);
        spans.emplace_back(x0, x1);
    }
    // The merging below looks only at the next span, so the spans must be in order of their start.
    std::sort(spans.begin(), spans.end());
    std::string path;
    // Adds one closed rectangle, 13 high and 7 below the top of the row. At x 100, width 20 and
    // row top 72 it is "M100 79h20v13h-20z". All bars of a row share one path element.
    auto bar = [&](double x0, double width) {
        path += "M" + Number(x0) + " " + Number(rowTop + 7) + "h" + Number(width) + "v13h-" +
                Number(width) + "z";
    };
    // A plot 800 pixels wide draws up to 200 recordings one by one.
    if (spans.size() * kPixelsPerSeparateBar <= static_cast<double>(plot.Width())) {
        for (const auto& span : spans) {
            double width = span.second - span.first;
            // A bar wider than 2 pixels gives up one so that neighbours stay apart: 20 becomes 19.
            // Narrower ones keep their width, but at least one pixel, so that a short recording
            // does not vanish.
            bar(span.first, width > 2 ? width - 1 : std::max(1.0, width));
        }
        // Leaves nothing for the merging loop below, which would otherwise draw the same
        // recordings again.
        spans.clear();
    }
    size_t i = 0;
    while (i < spans.size()) {
        double x0 = spans[i].first;
        double x1 = spans[i].second;
        for (++i; i < spans.size() && spans[i].first <= x1 + 1.0; ++i) {
            // A span can lie wholly inside the one before it, so the end must not move back. Spans
            // 10 to 12 and 12.8 to 15 become one bar from 10 to 15; one starting at 16.5 begins a
            // new bar.
            x1 = std::max(x1, spans[i].second);
        }
        bar(x0, std::max(1.0, x1 - x0));
    }
    if (!path.empty()) {
        *svg += "<path d=\"" + path + "\" fill=\"" + kBarColour + "\"/>\n";
    }
}

// Event marks below the bars: at most one per pixel and type.
void AppendEventMarks(const Plot& plot, const TrackSnapshot& track, int rowTop, std::string* svg) {
    // Collects the rounded pixel columns by type. The set drops events that share a column, so a
    // type's path is bounded by the plot's width and not by its number of events. Only the start
    // of an event is marked, not its length.
    std::map<unsigned int, std::set<int>> columns;
    for (const EventSnapshot& event : track.events) {
        columns[event.type].insert(static_cast<int>(lround(plot.X(TimeSeconds(event.begin)))));
    }
    for (const auto& entry : columns) {
        std::string path;
        for (int x : entry.second) {
            path += "M" + Number(x) + " " + Number(rowTop + 21) + "v7";
        }
        *svg += "<path d=\"" + path + "\" stroke=\"" + EventColour(entry.first) +
                "\" stroke-width=\"1.5\"/>\n";
    }
}

// RenderTimelineSvg measures this text to size the column and AppendRow draws it, so both must
// take it from here.
std::string CountLabel(const TrackSnapshot& track) {
    return Count(track.recordings.size()) + " rec, " + Count(track.events.size()) + " ev, " +
           StatusName(track.status);
}

void AppendRow(const Plot& plot, const TimelineLayout& layout, const TrackSnapshot& track,
               size_t index, std::string* svg) {
    // AppendGaps, AppendShades and the empty picture compute the row's top by the same formula and
    // must stay in step. Bars take pixels 7 to 20 of a row and event marks 21 to 28, so a lower
    // row would let the marks run into the next one.
    int rowTop = kTop + static_cast<int>(index) * layout.rowHeight;
    std::string label = std::to_string(static_cast<unsigned long long>(track.number)) + "  " +
                        FitWidth(track.name, 30);
    *svg += "<g class=\"track\">\n<title>" + XmlEscape(label) + "</title>\n";
    *svg += "<text x=\"8\" y=\"" + Number(rowTop + 19) + "\" font-size=\"13\" fill=\"#222\">" +
            XmlEscape(label) + "</text>\n";
    AppendBars(plot, track, rowTop, svg);
    AppendEventMarks(plot, track, rowTop, svg);
    std::string counts = CountLabel(track);
    *svg += "<text x=\"" + Number(plot.Left() + plot.Width() + 10) + "\" y=\"" +
            Number(rowTop + 19) + "\" font-size=\"11\" fill=\"#555\">" + XmlEscape(counts) +
            "</text>\n";
    *svg += "</g>\n";
}

// The gaps of each row as shading under the bars, one path per picture.
bool AppendGaps(const Plot& plot, const TimelineLayout& layout,
                const std::vector<TrackSnapshot>& tracks, const TimeRange& range,
                std::string* svg) {
    long long from = 0;
    long long to = 0;
    if (!CoverageSpan(tracks, range, &from, &to)) return false;
    std::string path;
    for (size_t i = 0; i < tracks.size(); ++i) {
        int rowTop = kTop + static_cast<int>(i) * layout.rowHeight;
        double lastEnd = -1;
        for (const Gap& gap : tracks[i].coverage.gaps) {
            double x0 = plot.X(gap.begin / 1000.0);
            double x1 = std::max(x0 + 1, plot.X(gap.end / 1000.0));
            // At most one shade per pixel, so the path does not grow with the gaps.
            if (x1 <= lastEnd) continue;
            x0 = std::max(x0, lastEnd);
            lastEnd = x1;
            path += "M" + Number(x0) + " " + Number(rowTop + 4) + "h" + Number(x1 - x0) + "v19h-" +
                    Number(x1 - x0) + "z";
        }
    }
    if (path.empty()) return false;
    *svg += "<path class=\"gaps\" d=\"" + path + "\" fill=\"" + kGapColour + "\"/>\n";
    return true;
}

// Every other row shaded, under the grid and the bars.
void AppendShades(const TimelineLayout& layout, size_t rows, std::string* svg) {
    for (size_t i = 0; i < rows; i += 2) {
        int rowTop = kTop + static_cast<int>(i) * layout.rowHeight;
        *svg += "<rect x=\"0\" y=\"" + Number(rowTop) + "\" width=\"" + Number(layout.width) +
                "\" height=\"" + Number(layout.rowHeight) + "\" fill=\"" + kRowShade + "\"/>\n";
    }
}

// The legend: recordings, the kinds of event present, the gaps when they are shaded.
void AppendLegend(int top, const std::vector<TrackSnapshot>& tracks, bool gapsShaded,
                  std::string* svg) {
    // Types without a style all fall together under 65535 and share one entry. Walking the style
    // table afterwards gives a fixed order, whatever order the events came in.
    std::set<unsigned int> present;
    for (const TrackSnapshot& track : tracks) {
        for (const EventSnapshot& event : track.events) present.insert(LegendType(event.type));
    }
    int x = 8;
    *svg += "<g class=\"legend\" font-size=\"11\" fill=\"#444\">\n";
    *svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(top + 10) +
            "\" width=\"18\" height=\"10\" fill=\"" + kBarColour + "\"/>\n";
    *svg += "<text x=\"" + Number(x + 24) + "\" y=\"" + Number(top + 19) + "\">recordings</text>\n";
    // Each entry takes 110 pixels. With recordings, code 448 and other events but no gaps, the
    // entries start at 8, 118 and 228, and the closing text stands at 348.
    x += 110;
    if (gapsShaded) {
        *svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(top + 8) +
                "\" width=\"18\" height=\"13\" fill=\"" + kGapColour + "\"/>\n";
        *svg += "<text x=\"" + Number(x + 24) + "\" y=\"" + Number(top + 19) +
                "\">not recorded</text>\n";
        x += 110;
    }
    for (const EventStyle& style : kEventStyles) {
        if (present.count(style.type) == 0) continue;
        *svg += "<path d=\"M" + Number(x + 4) + " " + Number(top + 8) + "v13\" stroke=\"" +
                style.colour + "\" stroke-width=\"2\"/>\n";
        *svg += "<text x=\"" + Number(x + 12) + "\" y=\"" + Number(top + 19) + "\">event " +
                style.label + "</text>\n";
        x += 110;
    }
    *svg +=
        "<text x=\"" + Number(x + 10) + "\" y=\"" + Number(top + 19) + "\">times in UTC</text>\n";
    *svg += "</g>\n";
}

}  // namespace

std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        // Works by whole characters, not bytes; NextCodePoint also moves the position on.
        uint32_t c = NextCodePoint(text, &pos);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // XML 1.0 allows tab, line feed, return, U+0020..U+D7FF, U+E000..U+FFFD and
                // U+10000 and above, and no other character, not even as a reference.
                // NextCodePoint yields no surrogates.
                if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE ||
                    c == 0xFFFF) {
                    // A forbidden character would make the whole document unreadable to an XML
                    // parser, so the replacement character takes its place.
                    c = 0xFFFD;
                }
                AppendCodePoint(c, &out);
        }
    }
    return out;
}

std::vector<std::string> TitleLines(const std::string& title, int width) {
    const size_t perLine = static_cast<size_t>(std::max(20, (width - 16) / kTitleCharWidth));
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < title.size()) {
        // A part ends after ", " (the heading's separator), or with the title.
        size_t comma = title.find(", ", start);
        size_t end = comma == std::string::npos ? title.size() : comma + 2;
        std::string part = title.substr(start, end - start);
        start = end;
        if (!line.empty() && DisplayWidth(line) + DisplayWidth(part) > perLine) {
            lines.push_back(line);
            line.clear();
        }
        line += part;
        // A part longer than a line is cut at a character.
        while (DisplayWidth(line) > perLine) {
            size_t pos = 0;
            for (size_t n = 0; n < perLine; ++n) NextCodePoint(line, &pos);
            lines.push_back(line.substr(0, pos));
            line.erase(0, pos);
        }
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    for (std::string& text : lines) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return lines;
}

std::string RenderTimelineSvg(const std::vector<TrackSnapshot>& tracks, const std::string& title,
                              const TimelineLayout& layout, const TimeRange& range,
                              long long minGapMillis) {
    // A title of more lines than one moves the rest of the picture down.
    const std::vector<std::string> titleLines = TitleLines(title, layout.width);
    const int titleShift = static_cast<int>(titleLines.size() - 1) * kTitleLineHeight;
    int rows = static_cast<int>(std::max<size_t>(tracks.size(), 1));
    int bottom = kTop + rows * layout.rowHeight;
    bool labelsBelow = tracks.size() > kRowsForSecondAxis;
    int legendTop = bottom + (labelsBelow ? kBottomAxisHeight : 0);
    int height = legendTop + kLegendHeight + titleShift;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(layout.width) +
           "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(layout.width) + " " +
           Number(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    for (size_t i = 0; i < titleLines.size(); ++i) {
        svg += "<text x=\"8\" y=\"" + Number(22 + static_cast<int>(i) * kTitleLineHeight) +
               "\" font-size=\"15\" font-weight=\"bold\" fill=\"#222\">" +
               XmlEscape(titleLines[i]) + "</text>\n";
    }
    if (titleShift > 0) svg += "<g transform=\"translate(0 " + Number(titleShift) + ")\">\n";

    AppendShades(layout, tracks.size(), &svg);
    bool gapsShaded = false;
    double from = 0;
    double to = 0;
    if (!DrawnSpan(tracks, range, &from, &to)) {
        svg += "<text x=\"" + Number(layout.labelWidth) + "\" y=\"" + Number(kTop + 19) +
               "\" font-size=\"13\" fill=\"#777\">no recordings or events</text>\n";
        for (size_t i = 0; i < tracks.size(); ++i) {
            int rowTop = kTop + static_cast<int>(i) * layout.rowHeight;
            std::string label = std::to_string(static_cast<unsigned long long>(tracks[i].number)) +
                                "  " + FitWidth(tracks[i].name, 30);
            svg += "<text x=\"8\" y=\"" + Number(rowTop + 19) + "\" font-size=\"13\">" +
                   XmlEscape(label) + "</text>\n";
        }
    } else {
        // The counts right of the plot get the room their longest label needs.
        TimelineLayout fitted = layout;
        size_t longest = 0;
        for (const TrackSnapshot& track : tracks)
            longest = std::max(longest, CountLabel(track).size());
        fitted.countWidth =
            std::max(layout.countWidth, 10 + kSmallCharWidth * static_cast<int>(longest) + 8);
        Plot plot(fitted, from, to);
        AppendAxis(plot, bottom, labelsBelow, &svg);
        if (minGapMillis >= 0) gapsShaded = AppendGaps(plot, layout, tracks, range, &svg);
        for (size_t i = 0; i < tracks.size(); ++i) AppendRow(plot, layout, tracks[i], i, &svg);
    }
    AppendLegend(legendTop, tracks, gapsShaded, &svg);
    if (titleShift > 0) svg += "</g>\n";
    svg += "</svg>\n";
    return svg;
}

// Writes the content to a file beside the target and puts it in the target's place only once it is
// written and closed. A failed write therefore leaves the target as it was, and the partial file
// is removed.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
    const std::string part = path + ".part";
    if (!WriteTextFile(part, content, error)) {
        remove(part.c_str());
        return false;
    }
    if (!ReplaceFileBy(part, path)) {
        remove(part.c_str());
        *error = "cannot replace " + path;
        return false;
    }
    return true;
}

bool WriteTextFile(const std::string& path, const std::string& content, std::string* error) {
    // Binary mode keeps the line ends as they are in the content on every platform.
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + path;
        return false;
    }
    bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
    // The close comes first in the expression so that it happens even after a failed write. Its
    // result counts too, because buffered data may reach the disk only then and a full disk may
    // show up only here.
    ok = fclose(file) == 0 && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

}  // namespace mdbwatch
