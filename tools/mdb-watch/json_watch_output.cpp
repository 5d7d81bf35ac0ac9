/*
 * Writes JSON to one stream and keeps a live status line on another. Status, Content, Dropped and
 * Loaded each write one line through Line, and Finish writes an end line with --follow or the
 * whole indented document without it.
 */
#include "mdb-watch/json_watch_output.h"

namespace mdbwatch {

JsonWatchOutput::JsonWatchOutput(FILE* out, FILE* progress, bool follow)
    : out_(out), follow_(follow) {
    if (progress != nullptr) statusLine_.reset(new StatusLineWriter(progress, true));
}

void JsonWatchOutput::Begin(const WatchReport&) {}

void JsonWatchOutput::Progress(const LoadProgress& progress) {
    if (statusLine_) statusLine_->Show(progress);
}

void JsonWatchOutput::Status(double elapsed, velto::mdb::Status status) {
    Line(StatusEventJson(elapsed, status));
}

void JsonWatchOutput::Content(double elapsed, const TrackChange& change) {
    Line(ContentEventJson(elapsed, change));
}

void JsonWatchOutput::Dropped(size_t count) { Line(DroppedEventJson(count)); }

void JsonWatchOutput::Loaded(const WatchReport& report, const LoadProgress& progress) {
    EndProgress(progress);
    Line(SnapshotEventJson(report));
}

void JsonWatchOutput::Finish(const WatchReport& report, const LoadProgress& progress) {
    EndProgress(progress);
    if (follow_) {
        Line(EndEventJson(report));
        return;
    }
    std::string text = ReportJson(report).dump(2, ' ', false, Json::error_handler_t::replace);
    fprintf(out_, "%s\n", text.c_str());
    fflush(out_);
}

void JsonWatchOutput::Line(const Json& json) {
    // Suspended before the write, since both streams may be the same terminal and the JSON would
    // otherwise run into the status line.
    if (statusLine_) statusLine_->Suspend();
    std::string text = JsonLine(json);
    fprintf(out_, "%s\n", text.c_str());
    fflush(out_);
}

// Dropping the writer makes a second call do nothing, so Finish can follow Loaded.
void JsonWatchOutput::EndProgress(const LoadProgress& progress) {
    if (!statusLine_) return;
    statusLine_->Finish(progress);
    statusLine_.reset();
}

}  // namespace mdbwatch
