#include "mdb-watch/coverage.h"

#include <stdio.h>

#include <algorithm>
#include <utility>

namespace mdbwatch {

bool CoverageSpan(const std::vector<TrackSnapshot>& tracks, const TimeRange& range, long long* from,
                  long long* to) {
    bool any = false;
    long long low = 0;
    long long high = 0;
    for (const TrackSnapshot& track : tracks) {
        for (const RecordingSnapshot& recording : track.recordings) {
            long long begin = MillisOf(recording.begin);
            long long end = MillisOf(recording.end);
            if (end < begin) std::swap(begin, end);
            // The first recording sets both ends; without `any` the initial 0 would compete as a
            // real time.
            if (!any || begin < low) low = begin;
            if (!any || end > high) high = end;
            any = true;
        }
    }
    if (range.hasFrom) low = range.from;
    if (range.hasTo) high = range.to;
    // With no recordings, an end that was not given is still the placeholder 0, so only a complete
    // range is accepted.
    if (!any && !(range.hasFrom && range.hasTo)) return false;
    if (high <= low) return false;
    *from = low;
    *to = high;
    return true;
}

// Smaller units are cut off, not rounded: 59999 gives "59.999s", 3599999 gives "59m59s".
std::string FormatLength(long long millis) {
    char text[48];
    long long seconds = millis / 1000;
    if (millis < 60000) {
        snprintf(text, sizeof text, "%lld.%03llds", seconds, millis % 1000);
    } else if (seconds < 3600) {
        snprintf(text, sizeof text, "%lldm%02llds", seconds / 60, seconds % 60);
    } else if (seconds < 86400) {
        snprintf(text, sizeof text, "%lldh%02lldm", seconds / 3600, seconds / 60 % 60);
    } else {
        snprintf(text, sizeof text, "%lldd%02lldh", seconds / 86400, seconds / 3600 % 24);
    }
    return text;
}

}  // namespace mdbwatch
