// CarriedIdentifiers: the identifiers that the library gave a device's records in one search,
// kept for the next, so that a record still there keeps its identifier.
//
// Recorder clips and events arrive without identifiers, and a new search makes new device
// tracks: without this every clip would be numbered anew, and every cache would see each one
// removed and another added. A record is known again by its begin; records of the same begin
// take the identifiers in the order they had. Only identifiers with bit 31 set (the library's)
// are carried; what a device numbers itself keeps its number anyway.
//
// Threading: worker thread only.
#ifndef VELTO_MDB_DEVICE_CARRIED_IDENTIFIERS_H
#define VELTO_MDB_DEVICE_CARRIED_IDENTIFIERS_H

#include <stddef.h>

#include <list>
#include <unordered_map>
#include <vector>

#include <velto/mdb/date_time.h>
#include <velto/win32_types.h>

#include "mdb/begin_key.h"

namespace velto {
namespace mdb {

class DeviceTrack;

// The identifiers of one track's records by begin (seconds, then milliseconds).
struct TrackIdentifiers {
    // The identifiers of the records of each begin (KeyOfTime), the next to hand out last.
    typedef std::unordered_map<TimeKey, std::vector<DWORD>> ByBegin;

    static bool Carried(DWORD id) { return (id & 0x80000000u) != 0 && id != 0xFFFFFFFFu; }

    // Hands out the next identifier kept for `begin`, once; 0 when there is none.
    static DWORD Take(ByBegin& kept, const DateTime& begin);

    // Building a set: Add the records of each begin in their order, then AddUnused what was
    // handed to the track and not taken, then Seal once. Throw std::bad_alloc.
    static void Add(ByBegin& kept, const DateTime& begin, DWORD id);
    static void AddUnused(ByBegin& kept, const ByBegin& unused);
    static void Seal(ByBegin& kept);

    ByBegin recordings;
    ByBegin events;
};

class CarriedIdentifiers {
public:
    // Keeps the identifiers of `tracks`, in place of those they were handed. What was kept
    // before and not yet handed to a track stays kept for the tracks not in `tracks`: a search
    // that ends before its track list came (a failed first request, a search begun again)
    // passes everything on. At most `trackLimit` tracks' identifiers are kept, those of
    // `tracks` first. On a failed allocation nothing is kept, and the next search numbers
    // anew.
    void Keep(const std::list<DeviceTrack*>& tracks, size_t trackLimit);
    // Hands over what was kept for track `number`: empty when nothing was, or after the first
    // call.
    TrackIdentifiers Take(ULONG number);

private:
    std::unordered_map<ULONG, TrackIdentifiers> byNumber;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_CARRIED_IDENTIFIERS_H
