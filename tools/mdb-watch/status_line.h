// The line that shows how far the cache has loaded: the device's state, the wanted tracks
// listed (ready) and complete out of those known, and the recordings and events received.
// On a terminal it is redrawn in place, at most ten times a second; elsewhere it is written as
// plain lines, one when the state changes and at most one a second otherwise.
#ifndef MDB_WATCH_STATUS_LINE_H
#define MDB_WATCH_STATUS_LINE_H

#include <velto/mdb/status.h>

#include <stddef.h>
#include <stdio.h>

#include <functional>
#include <string>

namespace mdbwatch {

struct LoadProgress {
    velto::mdb::Status deviceStatus = velto::mdb::StatusSearching;
    bool hasStatus = false;  // whether the library reported a state yet
    size_t known = 0;        // tracks the device listed, or the cache holds before that
    size_t ready = 0;        // wanted tracks that are listed: ready, loading or complete
    size_t complete = 0;     // wanted tracks whose recordings (and events) are loaded
    size_t wanted = 0;       // tracks the filter takes of those known
    size_t recordings = 0;
    size_t events = 0;
    double elapsed = 0;  // seconds
    // With --follow, while the device is not up: why, as the library says; "" otherwise.
    std::string waiting;
};

std::string FormatStatusLine(const LoadProgress& progress);

class StatusLineWriter {
public:
    // `live`: redraw in place (a terminal); otherwise plain lines. A live line is cut to one
    // column less than `columns` gives (asked at each redraw, so that it follows a resized
    // terminal; by default the width of the terminal `out` writes to), so that it never wraps:
    // a wrapped line could not be redrawn in place.
    StatusLineWriter(FILE* out, bool live, std::function<size_t()> columns = nullptr);

    void Show(const LoadProgress& progress);
    // Leaves the last line standing: writes it out in full when the plain lines skipped it,
    // ends it on a terminal. Further output starts on a line of its own.
    void Finish(const LoadProgress& progress);
    // Clears a live line so that other output can be written; the next Show redraws it.
    void Suspend();

private:
    void Write(const std::string& full);

    FILE* out_;
    bool live_;
    std::function<size_t()> columns_;
    std::string shown_;  // the text on the live line, or the last plain line
    bool lineOpen_ = false;
    bool hasLast_ = false;
    velto::mdb::Status lastStatus_ = velto::mdb::StatusSearching;
    bool lastWaiting_ = false;
    double lastWritten_ = -1;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_STATUS_LINE_H
