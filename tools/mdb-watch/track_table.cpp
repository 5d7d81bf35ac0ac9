#include "mdb-watch/track_table.h"

#include <algorithm>

#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

struct Column {
    const char* title;
    bool rightAligned;
};

const Column kColumns[] = {
    {"Track", true},     {"Name", false},   {"Encoding", false},  {"Source", false},
    {"Line", true},      {"Status", false}, {"Recordings", true}, {"First begin", false},
    {"Last end", false}, {"Events", true},
};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

std::vector<std::string> Cells(const TrackSnapshot& track, const TimeRange& range) {
    velto::mdb::DateTime firstBegin;
    velto::mdb::DateTime lastEnd;
    bool hasSpan = range.Active() ? RecordingSpanIn(track, range, &firstBegin, &lastEnd)
                                  : RecordingSpan(track, &firstBegin, &lastEnd);
    return {
        std::to_string(static_cast<unsigned long long>(track.number)),
        FitWidth(track.name.empty() ? "-" : TerminalSafe(track.name), kTableNameWidth),
        EncodingName(track.encoding),
        track.address == 0 ? "-" : FormatIpv4(track.address),
        std::to_string(track.line),
        StatusName(track.status),
        std::to_string(static_cast<unsigned long long>(track.recordings.size())),
        hasSpan ? FormatTime(firstBegin) : "-",
        hasSpan ? FormatTime(lastEnd) : "-",
        std::to_string(static_cast<unsigned long long>(track.events.size())),
    };
}

void AppendCell(const std::string& text, size_t width, bool rightAligned, bool last,
                std::string* line) {
    size_t pad = width - std::min(width, DisplayWidth(text));
    if (rightAligned) line->append(pad, ' ');
    line->append(text);
    if (!rightAligned && !last) line->append(pad, ' ');
    if (!last) line->append("  ");
}

}  // namespace

std::string FormatTrackTable(const std::vector<TrackSnapshot>& tracks, const TimeRange& range) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(tracks.size());
    for (const TrackSnapshot& track : tracks) rows.push_back(Cells(track, range));

    size_t widths[kColumnCount];
    for (size_t c = 0; c < kColumnCount; ++c) {
        widths[c] = DisplayWidth(kColumns[c].title);
        for (const std::vector<std::string>& row : rows) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }

    std::string table;
    std::string header;
    for (size_t c = 0; c < kColumnCount; ++c) {
        AppendCell(kColumns[c].title, widths[c], kColumns[c].rightAligned, c + 1 == kColumnCount,
                   &header);
    }
    table += header + "\n";
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (size_t c = 0; c < kColumnCount; ++c) {
            AppendCell(row[c], widths[c], kColumns[c].rightAligned, c + 1 == kColumnCount, &line);
        }
        table += line + "\n";
    }
    return table;
}

}  // namespace mdbwatch
