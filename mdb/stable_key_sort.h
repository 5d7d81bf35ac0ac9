// Sorting records by a 64-bit key while keeping the order of equal keys, in linear time: the
// batches of records that arrive at once (a track's file information, a cache merge) are put
// in begin order with it.
#ifndef VELTO_MDB_STABLE_KEY_SORT_H
#define VELTO_MDB_STABLE_KEY_SORT_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace velto {
namespace mdb {

// A key and what it sorts: a record's address or number.
template <class Value>
struct Keyed {
    uint64_t key;
    Value value;
};

// The widest digit of the counting passes: 2^11 counters and as many output streams still
// stay within the caches.
const int kDigitBits = 11;

// Sorts by key; entries of equal key keep their order. Throws std::bad_alloc.
template <class Value>
void StableSortByKey(std::vector<Keyed<Value>>& entries) {
    const auto before = [](const Keyed<Value>& a, const Keyed<Value>& b) { return a.key < b.key; };
    if (std::is_sorted(entries.begin(), entries.end(), before)) return;
    // Strictly descending (a device sending newest first): no equal keys to keep in order.
    if (std::adjacent_find(entries.begin(), entries.end(),
                           [](const Keyed<Value>& a, const Keyed<Value>& b) {
                               return a.key <= b.key;
                           }) == entries.end()) {
        std::reverse(entries.begin(), entries.end());
        return;
    }
    // Below this a comparison sort is quicker than counting.
    const size_t radixMinimum = 512;
    if (entries.size() < radixMinimum) {
        std::stable_sort(entries.begin(), entries.end(), before);
        return;
    }
    // Least significant digit first, each pass stable, over the bits that differ between the
    // keys only (times close together share their high bits, whole seconds their low ones),
    // in as few passes of at most kDigitBits as they need.
    uint64_t differing = 0;
    for (const Keyed<Value>& entry : entries) differing |= entry.key ^ entries.front().key;
    int low = 0;
    while (((differing >> low) & 1) == 0) ++low;
    int high = 63;
    while (((differing >> high) & 1) == 0) --high;
    const int span = high - low + 1;
    const int passes = (span + kDigitBits - 1) / kDigitBits;
    const int bits = (span + passes - 1) / passes;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    std::vector<size_t> start((size_t{1} << bits) + 1);
    std::vector<Keyed<Value>> other(entries.size());
    for (int pass = 0, shift = low; pass < passes; ++pass, shift += bits) {
        std::fill(start.begin(), start.end(), 0);
        for (const Keyed<Value>& entry : entries) ++start[((entry.key >> shift) & mask) + 1];
        for (size_t digit = 0; digit < mask + 1; ++digit) start[digit + 1] += start[digit];
        for (const Keyed<Value>& entry : entries) {
            other[start[(entry.key >> shift) & mask]++] = entry;
        }
        entries.swap(other);
    }
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_STABLE_KEY_SORT_H
