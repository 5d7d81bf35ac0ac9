/*
 * Holds one event's fields and its change mark, and hands the fields out by value.
 */
#include <velto/mdb/event.h>

namespace velto {
namespace mdb {

Event::Event() : id(0), type(EventTypeNone), begin(), end(), modified(false) {}

const Event& Event::operator=(const Event& other) {
    id = other.id;
    type = other.type;
    begin = other.begin;
    end = other.end;
    // Assignment never clears the mark: an unmarked event copied over a marked one leaves it
    // marked until ResetModified.
    modified = modified || other.modified;
    return *this;
}

ULONG Event::GetId() { return id; }

EventType Event::GetType() { return type; }

DateTime Event::GetBegin() { return begin; }

DateTime Event::GetEnd() { return end; }

bool Event::IsModified() { return modified; }

void Event::ResetModified() { modified = false; }

}  // namespace mdb
}  // namespace velto
