// Copying a record exactly, its `modified` flag included, as its (trivial) copy constructor
// does: assignment would OR the flags and copies field by field through calls.
#ifndef VELTO_MDB_RECORD_COPY_H
#define VELTO_MDB_RECORD_COPY_H

#include <new>
#include <type_traits>

namespace velto {
namespace mdb {

// Replaces `to` (an element of a record array) by a copy of `from`.
template <class Record>
void CopyRecord(Record& to, const Record& from) {
    static_assert(std::is_trivially_copy_constructible<Record>::value &&
                      std::is_trivially_destructible<Record>::value,
                  "records are plain values");
    new (&to) Record(from);
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_RECORD_COPY_H
