// The output of a watch restricted to a time range: the records of the changes keep only what
// overlaps the range before they reach the output behind, and the reports carry the range.
// The reports' tracks come restricted already: the session reads them with the library's range
// queries (cache_reading.h). Without a range it passes everything on as it is.
#ifndef MDB_WATCH_RANGE_OUTPUT_H
#define MDB_WATCH_RANGE_OUTPUT_H

#include "mdb-watch/time_range.h"
#include "mdb-watch/watch_output.h"

namespace mdbwatch {

class RangeOutput : public WatchOutput {
public:
    // `inner` outlives this object.
    RangeOutput(WatchOutput* inner, const TimeRange& range) : inner_(inner), range_(range) {}

    void Begin(const WatchReport& report) override { inner_->Begin(report); }
    void Progress(const LoadProgress& progress) override { inner_->Progress(progress); }
    void Status(double elapsed, velto::mdb::Status status) override {
        inner_->Status(elapsed, status);
    }
    // A change whose records all lie outside the range is not shown.
    void Content(double elapsed, const TrackChange& change) override;
    void Dropped(size_t count) override { inner_->Dropped(count); }
    void DeviceUp(double elapsed) override { inner_->DeviceUp(elapsed); }
    void Loaded(const WatchReport& report, const LoadProgress& progress) override;
    void CacheChanged(const WatchReport& report) override;
    void Finish(const WatchReport& report, const LoadProgress& progress) override;

private:
    WatchReport Restricted(const WatchReport& report) const;

    WatchOutput* inner_;
    TimeRange range_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_RANGE_OUTPUT_H
