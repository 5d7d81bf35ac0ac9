// The capacity of a track's event array.
//
// The array grows geometrically: when it is full it at least doubles, so that a track that
// receives its events page by page copies each event a bounded number of times in all, rather
// than once per page. Capacities stay multiples of 256 from an empty array.
#pragma once

#include <algorithm>
#include <climits>
#include <new>

namespace velto {
namespace mdb {

constexpr int kEventCapacityStep = 256;

// The capacity for `count` events grown at once from `capacity`: unchanged while they fit,
// else the larger of `count` rounded up to 256 and twice `capacity`. Throws std::bad_alloc when
// `count` rounded up is beyond an int.
inline int EventCapacityFor(int capacity, int count) {
    if (count <= capacity) return capacity;
    const long long rounded = (static_cast<long long>(count) + kEventCapacityStep - 1) /
                              kEventCapacityStep * kEventCapacityStep;
    if (rounded > INT_MAX) throw std::bad_alloc();
    const long long doubled = 2 * static_cast<long long>(std::max(capacity, 0));
    return static_cast<int>(std::min<long long>(std::max(rounded, doubled), INT_MAX));
}

// The capacity that adding events one at a time reaches for `count` events: the array grows
// by EventCapacityFor each time it is full.
inline int EventCapacityOneByOne(int capacity, int count) {
    while (capacity < count) capacity = EventCapacityFor(capacity, capacity + 1);
    return capacity;
}

}  // namespace mdb
}  // namespace velto
