// The output for people: the table of the cached tracks and, with --follow, one paragraph per
// reported change on the result stream; the heading, the status line while the cache loads
// and the closing summary on the progress stream, so that the result can be redirected alone.
#ifndef MDB_WATCH_TEXT_OUTPUT_H
#define MDB_WATCH_TEXT_OUTPUT_H

#include <stdio.h>

#include <string>

#include "mdb-watch/status_line.h"
#include "mdb-watch/watch_output.h"

namespace mdbwatch {

// At most this many records of one change are listed one by one; the rest are counted.
constexpr size_t kListedRecords = 10;

// "+5.0s  track 1 Entrance: 1 recording changed (24 recordings, 0 events, complete)" and one
// indented line per record.
std::string FormatChangeText(double elapsed, const TrackChange& change);
// "recorder at 127.0.0.1:7701, hardware version 0x10000000, tracks: all, updates: on".
std::string FormatHeading(const WatchReport& report);
// "3 tracks, 12 recordings, 620 events: complete after 1.4s"; after --follow "complete after
// 1.4s, watched for 60.0s".
std::string FormatSummary(const WatchReport& report);
// --gaps: a heading with the span, then per track its coverage and one line per gap.
std::string FormatGapTable(const WatchReport& report);

class TextOutput : public WatchOutput {
public:
    // `out` takes the result, `progress` the rest. `liveStatus`: `progress` is a terminal, the
    // status line is redrawn in place.
    TextOutput(FILE* out, FILE* progress, bool liveStatus, bool follow);

    void Begin(const WatchReport& report) override;
    void Progress(const LoadProgress& progress) override;
    void Status(double elapsed, velto::mdb::Status status) override;
    void Content(double elapsed, const TrackChange& change) override;
    void Dropped(size_t count) override;
    void DeviceUp(double elapsed) override;
    void Loaded(const WatchReport& report, const LoadProgress& progress) override;
    void Finish(const WatchReport& report, const LoadProgress& progress) override;

    // The table is fitted to this many columns (0: as wide as it needs, the default).
    void FitTableTo(size_t columns) { tableColumns_ = columns; }

private:
    void PrintLines(const std::string& text);
    void PrintTable(const WatchReport& report);

    void PrintProgress(const std::string& text);

    FILE* out_;
    FILE* progress_;
    bool follow_;
    bool loaded_ = false;
    size_t tableColumns_ = 0;
    StatusLineWriter statusLine_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_TEXT_OUTPUT_H
