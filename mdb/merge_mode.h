// How a device track is merged into a cache track: the kind of change the merge brings, and,
// for a page of an event request, whether more pages of that request follow.
#ifndef VELTO_MDB_MERGE_MODE_H
#define VELTO_MDB_MERGE_MODE_H

namespace velto {
namespace mdb {

// The `mode` of MediaDatabase::UpdateTrack, by name. A cache attached without updates takes
// only kMergeNewRecords. Of the type of UpdateTrack's mode, so that any mode it is handed is a
// value of it (one not named here merges as kMergeChangedRecording does).
enum MergeMode : int {
    // The track's first fill, or records new to it: they are added.
    kMergeNewRecords = 0,
    // A recording of the track changed: the cache follows the marked changes.
    kMergeChangedRecording = 1,
    // The track's whole list came again: only what differs from the cache is a change.
    kMergeReplacement = 2,
};

// Whether the merge is of a page of an event request that more pages follow: then the host is
// called only as mdb/paged_update.h says. Every other merge calls the host when it changed the
// cache track.
enum class MorePages { kNo, kFollow };

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_MERGE_MODE_H
