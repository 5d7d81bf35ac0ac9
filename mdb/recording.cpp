/*
 * Extends an event with three fields that start at zero and are read through plain getters.
 */
#include <velto/mdb/recording.h>

namespace velto {
namespace mdb {

Recording::Recording() : Event(), encoding(0), flags(0), utcOffset(0) {}

const Recording& Recording::operator=(const Recording& other) {
    // The inherited fields, `modified` among them, follow Event's own assignment rule; only the
    // three added here are plainly overwritten.
    Event::operator=(other);
    encoding = other.encoding;
    flags = other.flags;
    utcOffset = other.utcOffset;
    return *this;
}

USHORT Recording::GetEncoding() { return encoding; }

ULONG Recording::GetFlags() { return flags; }

LONG Recording::GetUtcOffset() { return utcOffset; }

}  // namespace mdb
}  // namespace velto
