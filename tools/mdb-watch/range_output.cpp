#include "mdb-watch/range_output.h"

namespace mdbwatch {

void RangeOutput::Content(double elapsed, const TrackChange& change) {
    TrackChange restricted = RestrictChange(change, range_);
    // Only a change emptied by the cut is dropped; one that listed no record to begin with still
    // passes.
    if (ListsAnyRecord(change) && !ListsAnyRecord(restricted)) return;
    inner_->Content(elapsed, restricted);
}

void RangeOutput::Loaded(const WatchReport& report, const LoadProgress& progress) {
    inner_->Loaded(Restricted(report), progress);
}

void RangeOutput::CacheChanged(const WatchReport& report) {
    inner_->CacheChanged(Restricted(report));
}

void RangeOutput::Finish(const WatchReport& report, const LoadProgress& progress) {
    inner_->Finish(Restricted(report), progress);
}

WatchReport RangeOutput::Restricted(const WatchReport& report) const {
    WatchReport restricted = report;
    restricted.range = range_;
    return restricted;
}

}  // namespace mdbwatch
