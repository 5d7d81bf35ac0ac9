/*
 * Maps codes with one switch whose default accepts whatever is not listed, zero and negative codes
 * included: 450 has its own type, 449 gives EventTypeOther.
 */
#include "mdb/nvr/event_type_codes.h"

namespace velto {
namespace mdb {
namespace nvr {

EventType EventTypeFromCode(LONG code) {
    switch (code) {
        case 448:
            return EventTypeCode448;
        case 451:
            return EventTypeCode451;
        case 2342:
            return EventTypeCode2342;
        case 450:
            return EventTypeCode450;
        default:
            return EventTypeOther;
    }
}

}  // namespace nvr
}  // namespace mdb
}  // namespace velto
