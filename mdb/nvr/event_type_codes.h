// The event types a recorder's event codes map to.
#ifndef VELTO_MDB_NVR_EVENT_TYPE_CODES_H
#define VELTO_MDB_NVR_EVENT_TYPE_CODES_H

#include <velto/mdb/event.h>

#include "platform/platform.h"

namespace velto {
namespace mdb {
namespace nvr {

// 448, 451, 2342 and 450 have types of their own; every other code is EventTypeOther.
EventType EventTypeFromCode(LONG code);

}  // namespace nvr
}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_NVR_EVENT_TYPE_CODES_H
