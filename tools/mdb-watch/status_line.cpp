/*
 * Formats the load progress as one line of text and decides when and how that line reaches the
 * output. Show drops updates that come too soon, then either redraws a live line through Write or
 * prints a plain line; Finish puts out the final state regardless of the interval. The text last
 * written is remembered, so that Write and Suspend know how much to blank and Finish can avoid
 * repeating a plain line.
 */
#include "mdb-watch/status_line.h"

#include <utility>

#include "mdb-watch/console.h"
#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

std::string Count(size_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

}  // namespace

std::string FormatStatusLine(const LoadProgress& progress) {
    char elapsed[32];
    snprintf(elapsed, sizeof elapsed, "%.1fs", progress.elapsed);
    std::string line = progress.hasStatus ? StatusName(progress.deviceStatus) : "connecting";
    // A waiting reason replaces the state's name, since the retry says more than the state.
    if (!progress.waiting.empty()) {
        line = "waiting for the device (" + progress.waiting + "), retrying";
    }
    line +=
        "  tracks: " + Count(progress.ready) + " ready, " + Count(progress.complete) + " complete";
    // Shown only when the filter leaves tracks out: "2 complete of 5 wanted of 8 known", but "2
    // complete of 8 known" without a filter.
    if (progress.wanted != progress.known) line += " of " + Count(progress.wanted) + " wanted";
    line += " of " + Count(progress.known) + " known";
    line += "  recordings: " + Count(progress.recordings);
    line += "  events: " + Count(progress.events);
    line += "  ";
    line += elapsed;
    return line;
}

StatusLineWriter::StatusLineWriter(FILE* out, bool live, std::function<size_t()> columns)
    : out_(out), live_(live), columns_(std::move(columns)) {
    if (!columns_) columns_ = [out] { return TerminalColumnsOf(out); };
}

void StatusLineWriter::Show(const LoadProgress& progress) {
    // At a change of state at once, otherwise after the interval.
    bool statusChanged = !hasLast_ || progress.deviceStatus != lastStatus_ ||
                         progress.waiting.empty() == lastWaiting_;
    // For plain lines, after one written at 5.0 s an update at 5.4 s is skipped and one at 6.0 s
    // is written, unless the state changes in between.
    double interval = live_ ? 0.1 : 1.0;
    bool due = lastWritten_ < 0 || progress.elapsed - lastWritten_ >= interval;
    hasLast_ = true;
    lastStatus_ = progress.deviceStatus;
    lastWaiting_ = !progress.waiting.empty();
    bool suspended = live_ && !lineOpen_;  // a cleared live line comes back at once
    if (!statusChanged && !due && !suspended) return;
    lastWritten_ = progress.elapsed;
    std::string text = FormatStatusLine(progress);
    if (live_) {
        Write(text);
        return;
    }
    fprintf(out_, "%s\n", text.c_str());
    fflush(out_);
    shown_ = text;
}

void StatusLineWriter::Finish(const LoadProgress& progress) {
    std::string text = FormatStatusLine(progress);
    if (live_) {
        Write(text);
        fputs("\n", out_);
        fflush(out_);
        lineOpen_ = false;
        shown_.clear();
        return;
    }
    // A last line that Show has already printed word for word is not printed twice.
    if (text != shown_) {
        fprintf(out_, "%s\n", text.c_str());
        fflush(out_);
        shown_ = text;
    }
}

void StatusLineWriter::Suspend() {
    if (!live_ || !lineOpen_) return;
    fprintf(out_, "\r%s\r", std::string(shown_.size(), ' ').c_str());
    fflush(out_);
    lineOpen_ = false;
    shown_.clear();
}

void StatusLineWriter::Write(const std::string& full) {
    size_t columns = columns_();
    std::string text = columns > 1 ? FitWidth(full, columns - 1) : full;
    // Pads over the rest of a longer previous line; no terminal control codes are needed.
    std::string padded = text;
    // After a line of 60 characters a new one of 55 gets 5 spaces. The text is remembered without
    // them, as that part of the line is blank from then on.
    if (lineOpen_ && shown_.size() > text.size()) padded.append(shown_.size() - text.size(), ' ');
    fprintf(out_, "\r%s", padded.c_str());
    fflush(out_);
    shown_ = text;
    lineOpen_ = true;
}

}  // namespace mdbwatch
