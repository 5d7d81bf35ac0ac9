#include "mdb-watch/fleet_output.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "mdb-watch/coverage.h"
#include "mdb-watch/csv_output.h"
#include "mdb-watch/text_format.h"

namespace mdbwatch {

typedef nlohmann::ordered_json Json;

namespace {

constexpr size_t kReasonWidth = 100;
constexpr size_t kMinReasonWidth = 12;

std::string Percent(double share) {
    char text[16];
    snprintf(text, sizeof text, "%.1f%%", share * 100.0);
    return text;
}

std::string Fraction(double share) {
    char text[16];
    snprintf(text, sizeof text, "%.4f", share);
    return text;
}

double RoundedShare(double share) { return floor(share * 1e6 + 0.5) / 1e6; }
double RoundedSeconds(long long millis) { return floor(millis + 0.5) / 1000.0; }

std::string KindText(const FleetRow& row) { return row.kindKnown ? KindName(row.kind) : "-"; }

std::string Utc(long long millis) { return FormatUtcTime(DateTimeOf(millis)); }

std::string Cell(const std::string& text, size_t width, bool right) {
    size_t shown = DisplayWidth(text);
    std::string pad(width > shown ? width - shown : 0, ' ');
    return right ? pad + text : text + pad;
}

void AppendCsvRow(const std::vector<std::string>& fields, std::string* csv) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) *csv += ',';
        *csv += CsvField(fields[i]);
    }
    *csv += "\r\n";
}

}  // namespace

std::string FormatFleetTable(const std::vector<FleetRow>& rows, size_t columns) {
    static const char* const kHeads[] = {"Address",  "Kind",     "State", "Tracks", "Recordings",
                                         "Last end", "Recorded", "Gaps",  "Reason"};
    static const bool kRight[] = {false, false, false, true, true, false, true, true, false};
    constexpr size_t kColumns = sizeof kHeads / sizeof kHeads[0];
    std::vector<std::vector<std::string>> cells;
    for (const FleetRow& row : rows) {
        std::vector<std::string> line;
        line.push_back(TerminalSafe(row.address));
        line.push_back(KindText(row));
        line.push_back(FleetStateName(row.state));
        line.push_back(row.tracks < 0 ? "-" : std::to_string(row.tracks));
        line.push_back(row.tracks < 0 ? "-" : std::to_string(row.recordings));
        line.push_back(row.hasLastEnd ? FormatTime(DateTimeOf(row.lastEnd)) : "-");
        line.push_back(row.hasSpan ? Percent(row.recordedShare) : "-");
        line.push_back(row.hasSpan ? std::to_string(row.gaps) : "-");
        line.push_back(row.reason.empty() ? "" : FitWidth(TerminalSafe(row.reason), kReasonWidth));
        cells.push_back(std::move(line));
    }
    size_t widths[kColumns];
    size_t before = 0;  // the columns before the reason, with their separators
    for (size_t c = 0; c < kColumns; ++c) {
        widths[c] = DisplayWidth(kHeads[c]);
        for (const auto& line : cells) widths[c] = std::max(widths[c], DisplayWidth(line[c]));
        if (c + 1 < kColumns) before += widths[c] + 2;
    }
    if (columns > 0) {
        // One column less than the terminal's, so that a full line does not wrap.
        const size_t room =
            columns > before + kMinReasonWidth + 1 ? columns - before - 1 : kMinReasonWidth;
        for (auto& line : cells) line[kColumns - 1] = FitWidth(line[kColumns - 1], room);
    }
    auto format = [&](const std::vector<std::string>& line) {
        std::string text;
        for (size_t c = 0; c < kColumns; ++c) {
            if (c > 0) text += "  ";
            // The last column is not padded: no blanks at the ends of lines.
            text += c + 1 == kColumns ? line[c] : Cell(line[c], widths[c], kRight[c]);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text + "\n";
    };
    std::string table = format(std::vector<std::string>(kHeads, kHeads + kColumns));
    for (const auto& line : cells) table += format(line);
    return table;
}

std::string FormatFleetGaps(const std::vector<FleetRow>& rows, const FleetQuery& query) {
    std::string text = "Gaps of at least " + FormatLength(query.minGapMillis) + ":\n";
    for (const FleetRow& row : rows) {
        text += TerminalSafe(row.address) + "  " + KindText(row) + "  ";
        if (!row.hasSpan) {
            text +=
                row.tracks < 0 ? "no tracks known\n" : "no recordings and no range to look in\n";
            continue;
        }
        text += FormatTime(DateTimeOf(row.spanFrom)) + " .. " + FormatTime(DateTimeOf(row.spanTo)) +
                "\n";
        size_t nameWidth = 1;
        std::vector<std::string> names;
        for (const FleetTrackGaps& track : row.trackGaps) {
            names.push_back(FitWidth(track.name.empty() ? "-" : TerminalSafe(track.name), 32));
            nameWidth = std::max(nameWidth, DisplayWidth(names.back()));
        }
        for (size_t i = 0; i < row.trackGaps.size(); ++i) {
            const FleetTrackGaps& track = row.trackGaps[i];
            char line[96];
            snprintf(line, sizeof line, "%5llu  ", static_cast<unsigned long long>(track.number));
            text += line + Cell(names[i], nameWidth, false);
            snprintf(line, sizeof line, "  recorded %5.1f%%, %lu gap%s\n",
                     track.coverage.share * 100.0,
                     static_cast<unsigned long>(track.coverage.gaps.size()),
                     track.coverage.gaps.size() == 1 ? "" : "s");
            text += line;
            for (const Gap& gap : track.coverage.gaps) {
                text += "       " + FormatTime(DateTimeOf(gap.begin)) + " .. " +
                        FormatTime(DateTimeOf(gap.end)) + "  " + FormatLength(gap.end - gap.begin) +
                        "\n";
            }
        }
    }
    return text;
}

std::string FormatFleetSummary(const std::vector<FleetRow>& rows, double elapsed) {
    size_t counts[static_cast<size_t>(FleetState::kComplete) + 1] = {};
    for (const FleetRow& row : rows) ++counts[static_cast<size_t>(row.state)];
    std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " device:" : " devices:");
    bool first = true;
    // Complete first, then what needs attention in the table's order.
    std::vector<FleetState> order = {FleetState::kComplete};
    for (int s = 0; s < static_cast<int>(FleetState::kComplete); ++s) {
        order.push_back(static_cast<FleetState>(s));
    }
    for (FleetState state : order) {
        size_t count = counts[static_cast<size_t>(state)];
        if (count == 0) continue;
        text += (first ? " " : ", ") + std::to_string(count) + " " + FleetStateName(state);
        first = false;
    }
    char tail[48];
    snprintf(tail, sizeof tail, ", after %.1fs", elapsed);
    return text + tail;
}

const char* const kFleetCsvColumns[] = {
    "record",           "address",       "kind", "state", "reason",    "tracks", "recordings",
    "lastRecordingEnd", "recordedShare", "gaps", "track", "trackName", "begin",  "end",
    "durationSeconds"};
const size_t kFleetCsvColumnCount = sizeof kFleetCsvColumns / sizeof kFleetCsvColumns[0];

std::string FormatFleetCsv(const std::vector<FleetRow>& rows, bool gaps) {
    std::string csv;
    AppendCsvRow(
        std::vector<std::string>(kFleetCsvColumns, kFleetCsvColumns + kFleetCsvColumnCount), &csv);
    for (const FleetRow& row : rows) {
        const std::string kind = row.kindKnown ? KindName(row.kind) : "";
        AppendCsvRow(
            {"device", TerminalSafe(row.address), kind, FleetStateName(row.state),
             TerminalSafe(row.reason), row.tracks < 0 ? "" : std::to_string(row.tracks),
             row.tracks < 0 ? "" : std::to_string(row.recordings),
             row.hasLastEnd ? Utc(row.lastEnd) : "", row.hasSpan ? Fraction(row.recordedShare) : "",
             row.hasSpan ? std::to_string(row.gaps) : "", "", "", "", "", ""},
            &csv);
    }
    if (!gaps) return csv;
    for (const FleetRow& row : rows) {
        for (const FleetTrackGaps& track : row.trackGaps) {
            for (const Gap& gap : track.coverage.gaps) {
                char seconds[40];
                snprintf(seconds, sizeof seconds, "%lld.%03lld", (gap.end - gap.begin) / 1000,
                         (gap.end - gap.begin) % 1000);
                AppendCsvRow({"gap", TerminalSafe(row.address), "", "", "", "", "", "", "", "",
                              std::to_string(track.number), TerminalSafe(track.name),
                              Utc(gap.begin), Utc(gap.end), seconds},
                             &csv);
            }
        }
    }
    return csv;
}

Json FleetRowJson(const FleetRow& row, bool gaps) {
    Json json;
    json["address"] = row.address;
    json["kind"] = row.kindKnown ? Json(KindName(row.kind)) : Json();
    json["state"] = FleetStateName(row.state);
    json["reached"] = IsReached(row.state);
    json["reason"] = row.reason.empty() ? Json() : Json(row.reason);
    json["tracks"] = row.tracks < 0 ? Json() : Json(row.tracks);
    json["recordings"] = row.recordings;
    json["lastRecordingEnd"] = row.hasLastEnd ? Json(Utc(row.lastEnd)) : Json();
    if (row.hasSpan) {
        Json span;
        span["from"] = Utc(row.spanFrom);
        span["to"] = Utc(row.spanTo);
        json["span"] = std::move(span);
    } else {
        json["span"] = Json();
    }
    json["recordedShare"] = row.hasSpan ? Json(RoundedShare(row.recordedShare)) : Json();
    json["gapCount"] = row.gaps;
    if (gaps) {
        Json tracks = Json::array();
        for (const FleetTrackGaps& track : row.trackGaps) {
            Json item;
            item["number"] = track.number;
            item["name"] = track.name;
            item["recordedShare"] = RoundedShare(track.coverage.share);
            Json list = Json::array();
            for (const Gap& gap : track.coverage.gaps) {
                Json one;
                one["begin"] = Utc(gap.begin);
                one["end"] = Utc(gap.end);
                one["seconds"] = RoundedSeconds(gap.end - gap.begin);
                list.push_back(std::move(one));
            }
            item["gaps"] = std::move(list);
            tracks.push_back(std::move(item));
        }
        json["trackGaps"] = std::move(tracks);
    }
    return json;
}

Json FleetJson(const std::vector<FleetRow>& rows, const FleetQuery& query) {
    Json json;
    json["schemaVersion"] = kFleetSchemaVersion;
    json["form"] = "fleet";
    json["outcome"] = FleetVerdictName(VerdictOf(rows));
    Json range;
    range["from"] = query.range.hasFrom ? Json(Utc(query.range.from)) : Json();
    range["to"] = query.range.hasTo ? Json(Utc(query.range.to)) : Json();
    json["range"] = std::move(range);
    json["minimumGapSeconds"] = RoundedSeconds(query.minGapMillis);
    json["elapsedSeconds"] = floor(query.elapsed * 1000.0 + 0.5) / 1000.0;
    json["deviceCount"] = rows.size();
    Json devices = Json::array();
    for (const FleetRow& row : rows) devices.push_back(FleetRowJson(row, query.gaps));
    json["devices"] = std::move(devices);
    return json;
}

}  // namespace mdbwatch
