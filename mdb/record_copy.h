// Copying records exactly, their `modified` flags included, as their (trivial) copy
// constructors do: assignment would OR the flags and copies field by field through calls.
//
// A record array is made here from raw storage with copy constructors rather than with
// `new Record[n]`, which runs the records' default constructors (out of line in the library,
// one call per element and per time field) only for every element to be overwritten next.
#ifndef VELTO_MDB_RECORD_COPY_H
#define VELTO_MDB_RECORD_COPY_H

#include <cstddef>
#include <new>
#include <type_traits>

namespace velto {
namespace mdb {

template <class Record>
constexpr bool IsPlainRecord() {
    return std::is_trivially_copy_constructible<Record>::value &&
           std::is_trivially_destructible<Record>::value;
}

// Replaces `to` (an element of a record array) by a copy of `from`.
template <class Record>
void CopyRecord(Record& to, const Record& from) {
    static_assert(IsPlainRecord<Record>(), "records are plain values");
    new (&to) Record(from);
}

// Storage for `capacity` records (null when 0), none of them made yet: every element must be
// copy-constructed (CopyRecord) or filled with default records before the array is read.
// Release it with delete[], as every record array of a track is: the records are trivially
// destructible, so an array of them carries no element count in front, and delete[] hands
// the address to operator delete[], which made it here. Throws std::bad_alloc.
template <class Record>
Record* AllocateRecords(std::size_t capacity) {
    static_assert(IsPlainRecord<Record>(), "records are plain values");
    if (capacity == 0) return nullptr;
    if (capacity > static_cast<std::size_t>(-1) / sizeof(Record)) throw std::bad_alloc();
    return static_cast<Record*>(::operator new[](capacity * sizeof(Record)));
}

// Makes array[from] to array[to - 1] default records.
template <class Record>
void FillDefaultRecords(Record* array, std::size_t from, std::size_t to) {
    static_assert(IsPlainRecord<Record>(), "records are plain values");
    if (from >= to) return;
    // One default record, copied: one constructor call for the whole run.
    const Record blank;
    for (std::size_t k = from; k < to; ++k) new (&array[k]) Record(blank);
}

// A new array of `capacity` records, its first `count` (at most `capacity`) copies of
// `from[0]` to `from[count - 1]`, the others default records; null when `capacity` is 0.
// Release it with delete[]. Throws std::bad_alloc.
template <class Record>
Record* NewRecordArray(const Record* from, std::size_t count, std::size_t capacity) {
    Record* array = AllocateRecords<Record>(capacity);
    for (std::size_t k = 0; k < count; ++k) new (&array[k]) Record(from[k]);
    FillDefaultRecords(array, count, capacity);
    return array;
}

// A new array of `capacity` default records, as `new Record[capacity]` makes it.
template <class Record>
Record* NewRecordArray(std::size_t capacity) {
    return NewRecordArray<Record>(nullptr, 0, capacity);
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_RECORD_COPY_H
