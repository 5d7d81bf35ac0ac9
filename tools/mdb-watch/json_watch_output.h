// The output for scripts: one JSON document at the end of a watch, or with --follow one JSON
// object per line as things happen. Standard output carries nothing else; the status line
// goes to standard error when that is a terminal.
#ifndef MDB_WATCH_JSON_WATCH_OUTPUT_H
#define MDB_WATCH_JSON_WATCH_OUTPUT_H

#include <stdio.h>

#include <memory>

#include "mdb-watch/json_output.h"
#include "mdb-watch/status_line.h"
#include "mdb-watch/watch_output.h"

namespace mdbwatch {

class JsonWatchOutput : public WatchOutput {
public:
    // `progress`: where the live status line goes, or null for none.
    JsonWatchOutput(FILE* out, FILE* progress, bool follow);

    void Begin(const WatchReport& report) override;
    void Progress(const LoadProgress& progress) override;
    void Status(double elapsed, velto::mdb::Status status) override;
    void Content(double elapsed, const TrackChange& change) override;
    void Dropped(size_t count) override;
    void Loaded(const WatchReport& report, const LoadProgress& progress) override;
    void Finish(const WatchReport& report, const LoadProgress& progress) override;

private:
    void Line(const Json& json);
    void EndProgress(const LoadProgress& progress);

    FILE* out_;
    bool follow_;
    std::unique_ptr<StatusLineWriter> statusLine_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_JSON_WATCH_OUTPUT_H
