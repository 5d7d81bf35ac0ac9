// The modification list of a track: the records marked modified since the track's last
// reset, in the order in which they were marked.
//
// Entries are the records' addresses. In a cache track they point into the track's own
// arrays, so every operation that shifts or reallocates an array re-points the entries with
// Relocate; in a device track they point to the device track's own records. Deleting the list
// frees its entries, never the records.
//
// Threading: none of its own; the list belongs to its track and shares the track's lock.
#ifndef VELTO_MDB_RECORD_LIST_H
#define VELTO_MDB_RECORD_LIST_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace velto {
namespace mdb {

template <class Record>
class RecordList {
public:
    using const_iterator = typename std::vector<Record*>::const_iterator;

    bool Empty() const noexcept { return entries_.empty(); }
    std::size_t Size() const noexcept { return entries_.size(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

    // Makes room for `count` more entries, so that as many Append calls cannot fail. Throws
    // std::bad_alloc. The room at least doubles when it grows: callers reserve one entry at a
    // time, and an exact reservation would copy the whole list on every call.
    void Reserve(std::size_t count) {
        const std::size_t wanted = entries_.size() + count;
        if (wanted <= entries_.capacity()) return;
        entries_.reserve(std::max(wanted, 2 * entries_.capacity()));
    }
    std::size_t Capacity() const noexcept { return entries_.capacity(); }
    // Throws std::bad_alloc unless room was reserved.
    void Append(Record* record) { entries_.push_back(record); }
    // Appends the addresses of first[0] to first[count - 1], in that order: a new array's
    // records marked all at once. Throws std::bad_alloc unless room was reserved.
    void AppendArray(Record* first, std::size_t count) {
        const std::size_t at = entries_.size();
        entries_.resize(at + count);
        Record** entry = entries_.data() + at;
        for (std::size_t k = 0; k < count; ++k) entry[k] = first + k;
    }
    void Clear() noexcept { entries_.clear(); }

    // Clears the `modified` flag of every listed record, then empties the list.
    void ResetMarks() noexcept {
        for (Record* record : entries_) record->modified = false;
        entries_.clear();
    }

    // Re-points the entries that refer to `oldArray[k]`, k < `count`, at
    // `newArray[newIndex(k)]`; other entries stay. `oldArray` may equal `newArray` (a shift in
    // place); when it differs, call this before freeing `oldArray`.
    template <class IndexMap>
    void Relocate(const Record* oldArray, std::size_t count, Record* newArray,
                  IndexMap newIndex) noexcept {
        if (oldArray == nullptr) return;
        const std::less<const Record*> before;
        for (Record*& entry : entries_) {
            if (before(entry, oldArray) || !before(entry, oldArray + count)) continue;
            entry = newArray + newIndex(static_cast<std::size_t>(entry - oldArray));
        }
    }

private:
    std::vector<Record*> entries_;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_RECORD_LIST_H
