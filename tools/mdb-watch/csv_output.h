// The cache as CSV (RFC 4180) for spreadsheets and scripts: one row per recording and, when
// asked, one per event, under one header row. Fields that hold a comma, a quote or a line
// end are quoted, quotes doubled; rows end with CR LF. Names from the device are made safe as
// for the terminal (TerminalSafe), so a row is always one line.
#ifndef MDB_WATCH_CSV_OUTPUT_H
#define MDB_WATCH_CSV_OUTPUT_H

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "mdb-watch/status_line.h"
#include "mdb-watch/track_snapshot.h"
#include "mdb-watch/watch_output.h"

namespace mdbwatch {

// The header row's fields, in order.
extern const char* const kCsvColumns[];
extern const size_t kCsvColumnCount;

// One field, quoted when it must be.
std::string CsvField(const std::string& text);

// The header and the rows of every track's recordings (and events, with `events`), track by
// track in the cache's order, each track's recordings before its events.
std::string FormatCsv(const std::vector<TrackSnapshot>& tracks, bool events);

// --csv: the CSV on `out` once the watch ends (with --follow: of the cache when watching
// stopped); the status line on `progress` when that is not null (a terminal).
class CsvWatchOutput : public WatchOutput {
public:
    CsvWatchOutput(FILE* out, FILE* progress, bool events);

    void Begin(const WatchReport&) override {}
    void Progress(const LoadProgress& progress) override;
    void Status(double, velto::mdb::Status) override {}
    void Content(double, const TrackChange&) override {}
    void Dropped(size_t) override {}
    void Loaded(const WatchReport& report, const LoadProgress& progress) override;
    void Finish(const WatchReport& report, const LoadProgress& progress) override;

private:
    void EndProgress(const LoadProgress& progress);

    FILE* out_;
    bool events_;
    std::unique_ptr<StatusLineWriter> statusLine_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_CSV_OUTPUT_H
