#include "mdb-watch/fleet_report.h"

#include <algorithm>

namespace mdbwatch {

const char* FleetStateName(FleetState state) {
    switch (state) {
        case FleetState::kDown:
            return "down";
        case FleetState::kNoAccess:
            return "noAccess";
        case FleetState::kError:
            return "error";
        case FleetState::kUnknownKind:
            return "unknownKind";
        case FleetState::kTimeout:
            return "timeout";
        case FleetState::kInterrupted:
            return "interrupted";
        case FleetState::kLoading:
            return "loading";
        case FleetState::kComplete:
            return "complete";
    }
    return "error";
}

bool IsReached(FleetState state) { return state != FleetState::kDown; }

void SummarizeCache(const std::vector<TrackSnapshot>& tracks, const TimeRange& range, bool perTrack,
                    FleetRow* row) {
    row->tracks = static_cast<int>(tracks.size());
    row->recordings = 0;
    row->hasLastEnd = false;
    row->trackGaps.clear();
    for (const TrackSnapshot& track : tracks) {
        row->recordings += track.recordings.size();
        velto::mdb::DateTime first;
        velto::mdb::DateTime last;
        if (!RecordingSpanIn(track, range, &first, &last)) continue;
        long long end = MillisOf(last);
        if (!row->hasLastEnd || end > row->lastEnd) row->lastEnd = end;
        row->hasLastEnd = true;
    }
    row->gaps = 0;
    row->recordedShare = 0;
    row->hasSpan = !tracks.empty() && CoverageSpan(tracks, range, &row->spanFrom, &row->spanTo);
    if (!row->hasSpan) return;
    double shares = 0;
    for (const TrackSnapshot& track : tracks) {
        FleetTrackGaps gaps;
        gaps.number = track.number;
        gaps.name = track.name;
        gaps.coverage = track.coverage;
        shares += gaps.coverage.share;
        row->gaps += gaps.coverage.gaps.size();
        if (perTrack) row->trackGaps.push_back(std::move(gaps));
    }
    row->recordedShare = shares / static_cast<double>(tracks.size());
}

void SortForAttention(std::vector<FleetRow>* rows) {
    std::stable_sort(rows->begin(), rows->end(), [](const FleetRow& a, const FleetRow& b) {
        if (a.state != b.state) return a.state < b.state;
        if (a.hasSpan != b.hasSpan) return !a.hasSpan;
        if (a.hasSpan && a.recordedShare != b.recordedShare) {
            return a.recordedShare < b.recordedShare;
        }
        return a.index < b.index;
    });
}

namespace {

// The row that needs attention most; null for no rows.
const FleetRow* FirstForAttention(const std::vector<FleetRow>& rows) {
    std::vector<FleetRow> sorted = rows;
    if (sorted.empty()) return nullptr;
    SortForAttention(&sorted);
    for (const FleetRow& row : rows) {
        if (row.index == sorted.front().index) return &row;
    }
    return &rows.front();
}

}  // namespace

FleetVerdict VerdictOf(const std::vector<FleetRow>& rows) {
    const FleetRow* first = FirstForAttention(rows);
    if (first == nullptr) return FleetVerdict::kAllComplete;
    switch (first->state) {
        case FleetState::kComplete:
            return FleetVerdict::kAllComplete;
        case FleetState::kDown:
            return FleetVerdict::kUnreached;
        case FleetState::kInterrupted:
            return FleetVerdict::kInterrupted;
        default:
            return FleetVerdict::kIncomplete;
    }
}

const char* FleetVerdictName(FleetVerdict verdict) {
    switch (verdict) {
        case FleetVerdict::kAllComplete:
            return "complete";
        case FleetVerdict::kUnreached:
            return "unreached";
        case FleetVerdict::kIncomplete:
            return "incomplete";
        case FleetVerdict::kInterrupted:
            return "interrupted";
    }
    return "incomplete";
}

ExitCode ExitCodeOfRow(const FleetRow& row) {
    switch (row.state) {
        case FleetState::kComplete:
            return kExitComplete;
        case FleetState::kDown:
        case FleetState::kNoAccess:
        case FleetState::kError:
            if (row.failure != velto::mdb::FailureNone) return ExitCodeOfFailure(row.failure);
            return row.state == FleetState::kDown       ? kExitUnreachable
                   : row.state == FleetState::kNoAccess ? kExitLoginRefused
                                                        : kExitDeviceError;
        case FleetState::kUnknownKind:
            return kExitFailure;
        case FleetState::kTimeout:
        case FleetState::kLoading:
            return kExitTimeout;
        case FleetState::kInterrupted:
            return kExitInterrupted;
    }
    return kExitFailure;
}

ExitCode FleetExitCode(const std::vector<FleetRow>& rows) {
    const FleetRow* first = FirstForAttention(rows);
    return first == nullptr ? kExitComplete : ExitCodeOfRow(*first);
}

}  // namespace mdbwatch
