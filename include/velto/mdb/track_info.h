// The fields and counts of one track without its records: what MediaDatabase::FindTrackInfo
// copies, so that reading a track's status costs no copy of its recordings.
#ifndef VELTO_MDB_TRACK_INFO_H
#define VELTO_MDB_TRACK_INFO_H

#include <velto/mdb/status.h>
#include <velto/win32_types.h>

namespace velto {
namespace mdb {

struct TrackInfo {
    ULONG id = 0;           // the track number
    USHORT size = 0;        // 0 on every track the library builds
    USHORT encoding = 0;    // 1 MPEG-2, 4 MPEG-4, 0 unspecified; recorders may add 0x400
    USHORT name[260] = {};  // the display name, UTF-16, zero-terminated
    USHORT line = 0;        // the source's video line; for a partition, its number
    ULONG address = 0;      // the source's IPv4 address in network byte order; 0 if none
    Status status = StatusSearching;
    bool modified = false;  // a record changed since the marks were cleared
    int recordingCount = 0;
    int eventCount = 0;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_TRACK_INFO_H
