// The cache drawn as a picture: one row per track, its recordings as bars along a common time
// axis, its events as marks coloured by type, with the track's number, name and counts as
// labels.
//
// The picture's size does not grow with the number of records: where a row has more
// recordings than fit side by side, those that meet within one pixel are drawn as one bar, and
// events are drawn as at most one mark per pixel and type, so a track of a year of clips costs
// no more than a track of a day. Rows with room to spare show each recording as a bar of its
// own.
#ifndef MDB_WATCH_SVG_TIMELINE_H
#define MDB_WATCH_SVG_TIMELINE_H

#include <string>
#include <vector>

#include "mdb-watch/time_range.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

struct TimelineLayout {
    int width = 1200;
    int labelWidth = 260;  // the track labels left of the plot
    int countWidth = 150;  // the counts right of it
    int rowHeight = 30;
};

// The title in lines that fit a picture `width` pixels wide: broken after a ", " where it
// can be, within a part where a part alone is longer than a line.
std::vector<std::string> TitleLines(const std::string& title, int width);

// A complete SVG document. `title` heads the picture (the device and its address), in as many
// lines as it needs. With a
// range, the time axis spans the range where it is given, and the records are drawn cut to it.
// With `minGapMillis` >= 0 (--gaps), the stretches of each row that no recording covers, as
// each track's coverage holds them (read with that least length: cache_reading.h), are shaded.
std::string RenderTimelineSvg(const std::vector<TrackSnapshot>& tracks, const std::string& title,
                              const TimelineLayout& layout = TimelineLayout(),
                              const TimeRange& range = TimeRange(), long long minGapMillis = -1);

// `text` with &, <, >, " and ' escaped and the characters XML does not allow replaced.
std::string XmlEscape(const std::string& text);

// Writes `content` to `path` as it is. False with `error` set when that fails.
bool WriteTextFile(const std::string& path, const std::string& content, std::string* error);
// The same through a file beside it ("PATH.part"), renamed over `path` once complete, so that
// `path` always holds a whole content, the old or the new.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error);

}  // namespace mdbwatch

#endif  // MDB_WATCH_SVG_TIMELINE_H
