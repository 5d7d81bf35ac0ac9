/*
 * Draws the picture before handing the event on, and keeps a write error instead of raising it, so
 * the wrapped output gets its event even when the writing fails.
 */
#include "mdb-watch/picture_output.h"

#include "mdb-watch/svg_timeline.h"
#include "mdb-watch/text_output.h"

namespace mdbwatch {

void PictureOutput::Loaded(const WatchReport& report, const LoadProgress& progress) {
    Draw(report);
    inner_->Loaded(report, progress);
}

void PictureOutput::CacheChanged(const WatchReport& report) {
    Draw(report);
    inner_->CacheChanged(report);
}

void PictureOutput::Finish(const WatchReport& report, const LoadProgress& progress) {
    Draw(report);
    inner_->Finish(report, progress);
}

void PictureOutput::Draw(const WatchReport& report) {
    std::string svg =
        RenderTimelineSvg(report.tracks, "mdb-watch: " + FormatHeading(report), TimelineLayout(),
                          report.range, report.gaps ? report.minGapMillis : -1);
    std::string error;
    // Later drawings still try after a failure, but their success does not clear the first error.
    if (!WriteFileAtomically(path_, svg, &error) && error_.empty()) error_ = error;
}

}  // namespace mdbwatch
