// Random records for the equivalence tests, from fixed seeds so that every run repeats.
#ifndef VELTO_TESTS_MERGE_EQUIVALENCE_RANDOM_RECORDS_H
#define VELTO_TESTS_MERGE_EQUIVALENCE_RANDOM_RECORDS_H

#include <stdint.h>

#include <algorithm>
#include <vector>

#include <velto/mdb/recording.h>

#include "merge_equivalence/merge_oracle.h"

namespace velto {
namespace oracle {

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x1234567u) {}
    uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // 0 to bound - 1; 0 when bound is 0.
    uint32_t Below(uint32_t bound) {
        return bound == 0 ? 0 : static_cast<uint32_t>(Next() % bound);
    }
    bool Chance(uint32_t percent) { return Below(100) < percent; }

private:
    uint64_t state_;
};

// A recording with the given id beginning within the first `beginRange` seconds (at least 1),
// sometimes a few milliseconds in, with random flags and offset.
inline Rec RandomRecording(Random& random, uint32_t id, uint32_t beginRange) {
    Rec rec;
    rec.id = id;
    rec.beginSeconds = 1 + random.Below(beginRange);
    rec.beginMs = random.Chance(20) ? static_cast<uint16_t>(random.Below(3)) : 0;
    rec.endSeconds = rec.beginSeconds + random.Below(100);
    rec.endMs = static_cast<uint16_t>(random.Below(2));
    rec.encoding = static_cast<uint16_t>(random.Below(5));
    rec.flags = static_cast<uint32_t>(random.Next());
    rec.utcOffset = 900 * (static_cast<int32_t>(random.Below(9)) - 4);
    rec.modified = random.Chance(50);
    return rec;
}

inline Rec RandomEvent(Random& random, uint32_t id) {
    Rec rec;
    rec.id = id;
    rec.type = 1 + static_cast<int>(random.Below(4));
    rec.beginSeconds = 5000 + random.Below(100000);
    rec.beginMs = static_cast<uint16_t>(random.Below(1000));
    rec.endSeconds = rec.beginSeconds + random.Below(60);
    rec.modified = random.Chance(50);
    return rec;
}

inline bool EarlierBegin(const Rec& a, const Rec& b) { return BeginsLater(b, a); }

inline void SortByBegin(std::vector<Rec>& recs) {
    std::stable_sort(recs.begin(), recs.end(), EarlierBegin);
}

inline bool IsSortedByBegin(const std::vector<Rec>& recs) {
    return std::is_sorted(recs.begin(), recs.end(), EarlierBegin);
}

// A marked recording of 50 seconds from `begin`, or with the given end.
inline mdb::Recording MakeRecordingFor(DWORD id, DWORD begin, DWORD end) {
    mdb::Recording recording;
    recording.id = id;
    recording.begin = mdb::DateTime(begin);
    recording.end = mdb::DateTime(end);
    recording.flags = id;
    recording.modified = true;
    return recording;
}

inline mdb::Recording MakeRecordingFor(DWORD id, DWORD begin) {
    return MakeRecordingFor(id, begin, begin + 50);
}

}  // namespace oracle
}  // namespace velto

#endif  // VELTO_TESTS_MERGE_EQUIVALENCE_RANDOM_RECORDS_H
