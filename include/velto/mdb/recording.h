// One recorded clip on a track of the device.
//
// A Recording is an Event (id, type, begin, end, modified) followed by the clip's encoding,
// flag word and offset from UTC. Hosts read recordings through the array of
// Track::GetRecordings, so the fields, their order and their widths are part of the exported
// interface (40 bytes on every target, the first own field at offset 28). The library fills
// the fields directly; hosts use the accessors.
//
// Threading: no locks of its own. A recording in a cache track is guarded by the lock of that
// track's cache; copies handed to a host belong to the host.
#ifndef VELTO_MDB_RECORDING_H
#define VELTO_MDB_RECORDING_H

#include <velto/mdb/event.h>
#include <velto/mdb/export.h>
#include <velto/win32_types.h>

namespace velto {
namespace mdb {

class VELTOMDB_API Recording : public Event {
public:
    // Every field zero, `modified` false.
    Recording();
    Recording(const Recording& other) = default;

    // The Event part as Event::operator= (with `modified` OR-ed), then encoding, flags and
    // utcOffset copied.
    const Recording& operator=(const Recording& other);

    USHORT GetEncoding();
    ULONG GetFlags();
    LONG GetUtcOffset();

    // The encoding of the owning track when the clip was received (1 MPEG-2, 4 MPEG-4, 0
    // unspecified). Aligned to 4 so that compilers which would place it in the base's tail
    // padding (offset 26) put it at offset 28 like every other compiler.
    alignas(4) WORD encoding;
    // The device's flag word of the clip, unaltered; bits 23 to 29 carry the offset from UTC.
    DWORD flags;
    // The clip's local time minus UTC, in seconds, a multiple of 900.
    LONG utcOffset;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_RECORDING_H
