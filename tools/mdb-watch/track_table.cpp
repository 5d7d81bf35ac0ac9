/*
 * Draws the tracks as a text table and narrows it until it fits the given number of columns. A
 * Style says how much is shown; Render builds all the cells for it, measures the columns, joins
 * the lines and returns the width of the widest. FormatTrackTable changes the Style one step at a
 * time and renders again after each. Widths are display widths rather than byte counts, since
 * names are UTF-8.
 */
#include "mdb-watch/track_table.h"

#include <algorithm>
#include <functional>

#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

struct Column {
    const char* title;
    const char* shortTitle;  // when the table must be narrow
    bool rightAligned;
};

// The order is shared by kColumns and the cells that Cells returns, which are all indexed by these
// values. A new column has to go into the same place in all three.
enum ColumnIndex {
    kTrack,
    kName,
    kEncoding,
    kSource,
    kLine,
    kStatus,
    kRecordings,
    kFirst,
    kLast,
    kEvents,
    kColumnCount
};

const Column kColumns[kColumnCount] = {
    {"Track", "Track", true},     {"Name", "Name", false},         {"Encoding", "Enc", false},
    {"Source", "Source", false},  {"Line", "Line", true},          {"Status", "Status", false},
    {"Recordings", "Recs", true}, {"First begin", "First", false}, {"Last end", "Last", false},
    {"Events", "Evts", true},
};

// How narrow the table is drawn: each step of the fitting makes it narrower.
struct Style {
    // The fields start at the widest form, the one used when no width is given.
    size_t nameWidth = kTableNameWidth;
    int timeDetail = 2;  // 2: milliseconds, 1: seconds, 0: minutes
    bool shortTitles = false;
    bool source = true;  // the source and line columns
    bool encoding = true;
};

// "2024-03-04T07:08:09.123Z" with less of the time of day; the zone stays.
std::string ShortTime(const std::string& text, int detail) {
    // Works by position: the first 16 characters reach the minutes, 19 the seconds and 23 the
    // milliseconds, with the zone after them. Detail 1 gives "2024-03-04T07:08:09Z" and detail 0
    // "2024-03-04T07:08Z". A shorter text is returned whole, as substr(23) would throw on it.
    if (detail >= 2 || text.size() < 23) return text;
    return text.substr(0, detail == 1 ? 19 : 16) + text.substr(23);
}

// Fills one row, including the columns that the style hides; Render skips those when it draws. A
// dash stands for a missing name, address or span.
std::vector<std::string> Cells(const TrackSnapshot& track, const TimeRange& range,
                               const Style& style) {
    velto::mdb::DateTime firstBegin;
    velto::mdb::DateTime lastEnd;
    // With a range set, the span is cut to it, so a recording that reaches beyond shows the edge
    // of the range instead of its own time. The two counts are those of the track as passed in.
    bool hasSpan = range.Active() ? RecordingSpanIn(track, range, &firstBegin, &lastEnd)
                                  : RecordingSpan(track, &firstBegin, &lastEnd);
    return {
        std::to_string(static_cast<unsigned long long>(track.number)),
        FitWidth(track.name.empty() ? "-" : TerminalSafe(track.name), style.nameWidth),
        EncodingName(track.encoding),
        track.address == 0 ? "-" : FormatIpv4(track.address),
        std::to_string(track.line),
        StatusName(track.status),
        std::to_string(static_cast<unsigned long long>(track.recordings.size())),
        hasSpan ? ShortTime(FormatTime(firstBegin), style.timeDetail) : "-",
        hasSpan ? ShortTime(FormatTime(lastEnd), style.timeDetail) : "-",
        std::to_string(static_cast<unsigned long long>(track.events.size())),
    };
}

// Source and line come and go together, under one switch.
bool Shown(size_t column, const Style& style) {
    if (column == kSource || column == kLine) return style.source;
    if (column == kEncoding) return style.encoding;
    return true;
}

void AppendCell(const std::string& text, size_t width, bool rightAligned, bool last,
                std::string* line) {
    // The min keeps the unsigned subtraction from wrapping if a text is wider than its column.
    // "Hall" in a column of 8 gets 4 spaces, then the two that separate columns.
    size_t pad = width - std::min(width, DisplayWidth(text));
    if (rightAligned) line->append(pad, ' ');
    line->append(text);
    // No padding after the last column, so that lines do not end in spaces.
    if (!rightAligned && !last) line->append(pad, ' ');
    if (!last) line->append("  ");
}

std::string Render(const std::vector<TrackSnapshot>& tracks, const TimeRange& range,
                   const Style& style, size_t* widest) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(tracks.size() + 1);
    std::vector<std::string> titles;
    for (const Column& column : kColumns) {
        titles.push_back(style.shortTitles ? column.shortTitle : column.title);
    }
    rows.push_back(titles);
    for (const TrackSnapshot& track : tracks) rows.push_back(Cells(track, range, style));

    // All rows must exist before the first is drawn, as a column is as wide as its widest cell,
    // the title included.
    size_t widths[kColumnCount];
    size_t lastShown = 0;
    for (size_t c = 0; c < kColumnCount; ++c) {
        widths[c] = 0;
        for (const std::vector<std::string>& row : rows) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
        // The separator depends on which column ends the line, so the last one shown is found
        // first.
        if (Shown(c, style)) lastShown = c;
    }
    std::string table;
    *widest = 0;
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (size_t c = 0; c < kColumnCount; ++c) {
            if (!Shown(c, style)) continue;
            AppendCell(row[c], widths[c], kColumns[c].rightAligned, c == lastShown, &line);
        }
        *widest = std::max(*widest, DisplayWidth(line));
        table += line + "\n";
    }
    return table;
}

}  // namespace

std::string FormatTrackTable(const std::vector<TrackSnapshot>& tracks, const TimeRange& range,
                             size_t columns) {
    Style style;
    size_t widest = 0;
    std::string table = Render(tracks, range, style, &widest);
    if (columns == 0) return table;
    // Narrower step by step until it fits: the name, the time of day, the titles, the source
    // and line, the encoding, the name again.
    const std::function<void(Style*)> steps[] = {
        [](Style* s) { s->nameWidth = 16; }, [](Style* s) { s->timeDetail = 1; },
        [](Style* s) { s->timeDetail = 0; }, [](Style* s) { s->shortTitles = true; },
        [](Style* s) { s->source = false; }, [](Style* s) { s->encoding = false; },
        [](Style* s) { s->nameWidth = 10; }, [](Style* s) { s->nameWidth = 6; },
    };
    // The steps add up, since all of them change the same Style. The table is rendered anew each
    // time because the cells, and with them the widths, depend on it. If it is still too wide
    // after the last step, the narrowest form is returned as it is.
    for (const auto& step : steps) {
        if (widest <= columns) break;
        step(&style);
        table = Render(tracks, range, style, &widest);
    }
    return table;
}

}  // namespace mdbwatch
