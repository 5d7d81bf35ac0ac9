/*
 * Collects nothing while the watch runs: the CSV is built in memory from the final report and
 * written in one piece by Finish. Until then the only output is an optional status line, which
 * ends at Loaded or at Finish, whichever comes first. FormatCsv puts recordings and events under
 * one set of columns, leaving empty the fields that do not apply to a row's kind.
 */
#include "mdb-watch/csv_output.h"

#include "mdb-watch/text_format.h"
#include "mdb-watch/time_range.h"

namespace mdbwatch {

// The order is tied to the two field lists in FormatCsv; a column added or moved here must change
// in both of them too.
const char* const kCsvColumns[] = {"record",    "track",     "trackName",       "number",   "id",
                                   "begin",     "end",       "durationSeconds", "encoding", "flags",
                                   "utcOffset", "eventType", "eventTypeName"};
const size_t kCsvColumnCount = sizeof kCsvColumns / sizeof kCsvColumns[0];

namespace {

std::string Count(unsigned long long value) { return std::to_string(value); }

std::string Duration(velto::mdb::DateTime begin, velto::mdb::DateTime end) {
    long long millis = MillisOf(end) - MillisOf(begin);
    char text[40];
    // The sign is written by hand because integer division loses it for short negative lengths:
    // -500 / 1000 is 0, yet the text must be "-0.500".
    snprintf(text, sizeof text, "%s%lld.%03lld", millis < 0 ? "-" : "",
             (millis < 0 ? -millis : millis) / 1000, (millis < 0 ? -millis : millis) % 1000);
    return text;
}

void AppendRow(const std::vector<std::string>& fields, std::string* csv) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) *csv += ',';
        *csv += CsvField(fields[i]);
    }
    *csv += "\r\n";
}

}  // namespace

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is written twice, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string FormatCsv(const std::vector<TrackSnapshot>& tracks, bool events) {
    std::string csv;
    AppendRow(std::vector<std::string>(kCsvColumns, kCsvColumns + kCsvColumnCount), &csv);
    for (const TrackSnapshot& track : tracks) {
        std::string number = Count(track.number);
        std::string name = TerminalSafe(track.name);
        size_t index = 0;
        for (const RecordingSnapshot& r : track.recordings) {
            // Numbers start at 1 in each track, and recordings and events are counted separately.
            AppendRow({"recording", number, name, Count(++index), Hex32(r.id), FormatTime(r.begin),
                       FormatTime(r.end), Duration(r.begin, r.end), EncodingName(r.encoding),
                       Hex32(r.flags), std::to_string(r.utcOffset), "", ""},
                      &csv);
        }
        if (!events) continue;
        index = 0;
        for (const EventSnapshot& e : track.events) {
            // The three empty fields stand for encoding, flags and utcOffset, which keeps event
            // rows at the same 13 fields as the header and the recording rows.
            AppendRow({"event", number, name, Count(++index), Hex32(e.id), FormatTime(e.begin),
                       FormatTime(e.end), Duration(e.begin, e.end), "", "", "", Count(e.type),
                       EventTypeName(e.type)},
                      &csv);
        }
    }
    return csv;
}

CsvWatchOutput::CsvWatchOutput(FILE* out, FILE* progress, bool events)
    : out_(out), events_(events) {
    // Without a progress stream statusLine_ stays empty, and Progress and EndProgress do nothing.
    if (progress != nullptr) statusLine_.reset(new StatusLineWriter(progress, true));
}

void CsvWatchOutput::Progress(const LoadProgress& progress) {
    if (statusLine_) statusLine_->Show(progress);
}

void CsvWatchOutput::Loaded(const WatchReport&, const LoadProgress& progress) {
    EndProgress(progress);
}

void CsvWatchOutput::Finish(const WatchReport& report, const LoadProgress& progress) {
    // The status line has to end before the rows are written, or they could run into it when both
    // streams show on one terminal. This also covers a watch that stops before Loaded.
    EndProgress(progress);
    std::string csv = FormatCsv(report.tracks, events_);
    fwrite(csv.data(), 1, csv.size(), out_);
    fflush(out_);
}

void CsvWatchOutput::EndProgress(const LoadProgress& progress) {
    if (!statusLine_) return;
    statusLine_->Finish(progress);
    // Dropping the writer makes a second call harmless and silences any later Progress.
    statusLine_.reset();
}

}  // namespace mdbwatch
