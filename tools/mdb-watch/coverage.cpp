/*
 * Measures how much of a time span a track's recordings cover and where the holes are.
 * CoverageSpan settles one span over all tracks, so that shares can be compared between them;
 * CoverageOf then clips a track's recordings to such a span, sorts them and sweeps over them once.
 * Spans are half-open and in milliseconds, the unit FormatLength turns into text.
 */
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

TrackCoverage CoverageOf(const TrackSnapshot& track, long long from, long long to,
                         long long minimumGap) {
    TrackCoverage coverage;
    if (to <= from) return coverage;
    std::vector<std::pair<long long, long long>> spans;
    spans.reserve(track.recordings.size());
    for (const RecordingSnapshot& recording : track.recordings) {
        long long begin = MillisOf(recording.begin);
        long long end = MillisOf(recording.end);
        if (end < begin) std::swap(begin, end);
        begin = std::max(begin, from);
        end = std::min(end, to);
        // A recording wholly outside the span has begin >= end after clipping and drops out here,
        // as does one of no length.
        if (begin < end) spans.emplace_back(begin, end);
    }
    std::sort(spans.begin(), spans.end());
    long long reached = from;  // everything before is covered or counted as a gap
    auto gapTo = [&](long long next) {
        // The second test matters for a minimum of 0, where an empty gap would otherwise be added
        // when the recordings reach `to`.
        if (next - reached >= minimumGap && next > reached) {
            Gap gap;
            gap.begin = reached;
            gap.end = next;
            coverage.gaps.push_back(gap);
        }
    };
    for (const auto& span : spans) {
        if (span.first > reached) gapTo(span.first);
        if (span.second > reached) {
            // Overlaps count once. Span [0, 100) with recordings [10, 40) and [30, 60): 30 is
            // added, then 60 - 40 = 20, giving 50 and a share of 0.5; with a minimum of 10 the
            // gaps are [0, 10) and [60, 100).
            coverage.recorded += span.second - std::max(span.first, reached);
            reached = span.second;
        }
    }
    // Closes the stretch after the last recording; for a track without recordings that is the
    // whole span.
    gapTo(to);
    coverage.share = static_cast<double>(coverage.recorded) / static_cast<double>(to - from);
    return coverage;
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
