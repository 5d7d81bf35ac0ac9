// --timeline: the picture of the cache, written beside the output it wraps. With --follow it
// is drawn once the load completed and again after each change; every writing replaces the
// file at once (write a file beside it, then rename it over), so that a viewer never reads
// half a picture.
#ifndef MDB_WATCH_PICTURE_OUTPUT_H
#define MDB_WATCH_PICTURE_OUTPUT_H

#include <string>

#include "mdb-watch/watch_output.h"

namespace mdbwatch {

class PictureOutput : public WatchOutput {
public:
    // `inner` outlives this object. The tracks it is given are drawn as they are (the session
    // reads them restricted to the range, with their gaps: cache_reading.h).
    PictureOutput(WatchOutput* inner, const std::string& path) : inner_(inner), path_(path) {}

    void Begin(const WatchReport& report) override { inner_->Begin(report); }
    void Progress(const LoadProgress& progress) override { inner_->Progress(progress); }
    void Status(double elapsed, velto::mdb::Status status) override {
        inner_->Status(elapsed, status);
    }
    void Content(double elapsed, const TrackChange& change) override {
        inner_->Content(elapsed, change);
    }
    void Dropped(size_t count) override { inner_->Dropped(count); }
    void DeviceUp(double elapsed) override { inner_->DeviceUp(elapsed); }
    void Loaded(const WatchReport& report, const LoadProgress& progress) override;
    void CacheChanged(const WatchReport& report) override;
    void Finish(const WatchReport& report, const LoadProgress& progress) override;

    // The first failure to write the picture; "" when every writing succeeded.
    const std::string& Error() const { return error_; }

private:
    void Draw(const WatchReport& report);

    WatchOutput* inner_;
    std::string path_;
    std::string error_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_PICTURE_OUTPUT_H
