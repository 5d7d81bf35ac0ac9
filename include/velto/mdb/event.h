// One event logged against a track of the device, and the classification of events.
//
// Hosts read events through the array of Track::GetEvents, so the fields, their order and
// their widths are part of the exported interface (28 bytes on every target). The library
// fills the fields directly; hosts use the accessors.
//
// Threading: no locks of its own. An event in a cache track is guarded by the lock of that
// track's cache; copies handed to a host belong to the host.
#ifndef VELTO_MDB_EVENT_H
#define VELTO_MDB_EVENT_H

#include <velto/mdb/date_time.h>
#include <velto/mdb/export.h>
#include <velto/win32_types.h>

namespace velto {
namespace mdb {

// The kind of an event, derived from the recorder's event code. 32-bit; the values are fixed.
enum EventType {
    // A default-constructed event, and every recording.
    EventTypeNone = 0,
    EventTypeCode448 = 1,
    EventTypeCode451 = 2,
    EventTypeCode2342 = 3,
    EventTypeCode450 = 4,
    // Any other recorder event code.
    EventTypeOther = 65535
};

class VELTOMDB_API Event {
public:
    // Every field zero, `modified` false.
    Event();
    Event(const Event& other) = default;

    // Copies id, type, begin and end. `modified` becomes its own value OR the other's, so a
    // mark once set survives until ResetModified.
    const Event& operator=(const Event& other);

    ULONG GetId();
    EventType GetType();
    DateTime GetBegin();
    DateTime GetEnd();
    bool IsModified();
    void ResetModified();

    // Given by the device; identifiers with bit 31 set were assigned by the library.
    DWORD id;
    // EventTypeNone for recordings.
    EventType type;
    DateTime begin;
    DateTime end;
    // Added or changed since the owning track's marks were last reset.
    bool modified;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_EVENT_H
