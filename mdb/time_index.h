// TimeIndex: the records of one cache track's array by time, so that the host's time queries
// find what overlaps a range, or lies at a moment, without walking the array.
//
// A record lies from the earlier to the later of its begin and end, in milliseconds since
// 2000-01-01 (seconds * 1000 + milliseconds). The index holds the records' positions in order of
// their earlier time (equal times in array order) and, over those positions:
//  - a max tree of the later times, which finds the last position before a bound whose record
//    ends after a time, and the record that ends last before a bound, in O(log n);
//  - the max Cartesian tree of the later times (each position's left and right child and its
//    previous position with a strictly later end), whose top part above a time is walked in
//    O(1) a record.
// So the k records that overlap a range cost O(log n + k), however long any of them is.
// Building costs O(n) when the array is in order, O(n log n) otherwise, and about 40 bytes a
// record.
//
// Threading: none of its own; a track's index is guarded by the cache lock, as the track is.
#ifndef VELTO_MDB_TIME_INDEX_H
#define VELTO_MDB_TIME_INDEX_H

#include <stddef.h>

#include <vector>

#include <velto/mdb/event.h>

namespace velto {
namespace mdb {

class TimeIndex {
public:
    typedef long long Millis;

    // What lies at a moment: array indexes, -1 for none.
    struct At {
        int covering;  // the record covering the moment that begins last
        int before;    // when none covers: the record that ends last before the moment
        int after;     // when none covers: the first record that begins after the moment
    };

    // Indexes `count` records of `array` (Event or Recording). Throws std::bad_alloc.
    template <class Record>
    void Build(const Record* array, int count) {
        Reset(array, count);
        for (int i = 0; i < count; ++i) SetSpan(i, array[i]);
        Finish();
    }
    // Whether the index was built for this array, as far as its address and length tell.
    bool BuiltFor(const void* array, int count) const {
        return built_ && array_ == array && count_ == count;
    }

    // The array indexes of the records that overlap [from, to), in order of their earlier time,
    // appended to `out`: a record overlaps when it begins before `to` and ends after `from`;
    // one of no length when its instant is in the range. Throws std::bad_alloc.
    void Overlapping(Millis from, Millis to, std::vector<int>* out) const;
    At Locate(Millis at) const;

    static Millis MillisOf(const DateTime& time) {
        return static_cast<Millis>(time.seconds) * 1000 + time.milliseconds;
    }

private:
    void Reset(const void* array, int count);
    void SetSpan(int i, const Event& record) {
        Millis begin = MillisOf(record.begin);
        Millis end = MillisOf(record.end);
        if (end < begin) {
            const Millis earlier = end;
            end = begin;
            begin = earlier;
        }
        lo_[static_cast<size_t>(i)] = begin;
        hi_[static_cast<size_t>(i)] = end;
    }
    void Finish();

    int Index(int position) const {
        return order_.empty() ? position : order_[static_cast<size_t>(position)];
    }
    // The number of positions whose earlier time is below `t` (or not above it).
    int CountBeginningBefore(Millis t) const;
    int CountBeginningNotAfter(Millis t) const;
    // The last position below `bound` whose record ends after `t`, or -1.
    int LastEndingAfter(int bound, Millis t) const;
    int LastEndingAfterIn(int node, int nodeLow, int nodeHigh, int bound, Millis t) const;
    // The position below `bound` whose record ends last (the later one of equal ends), or -1.
    int LatestEndBelow(int bound) const;
    int LaterEnd(int a, int b) const;
    // Appends, in position order, the positions of the subtree at `root` that end after `t`.
    void TopAbove(int root, Millis t, std::vector<int>* out) const;

    const void* array_ = nullptr;
    int count_ = 0;
    bool built_ = false;
    std::vector<Millis> lo_;  // by position once built
    std::vector<Millis> hi_;  // by position once built
    std::vector<int> order_;  // the array index of each position; empty: the same
    std::vector<int> left_;   // Cartesian tree children, -1 for none
    std::vector<int> right_;
    std::vector<int> earlier_;  // the previous position that ends strictly later, or -1
    std::vector<int> tree_;     // max tree of hi_ over `leaves_` leaves, positions, -1 none
    int leaves_ = 0;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_TIME_INDEX_H
