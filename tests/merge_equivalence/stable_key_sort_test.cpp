// The linear-time sort that puts batches of records in begin order, against the standard
// library's stable sort, on every path it takes: sorted, strictly descending, small, and by
// counting over the digits that differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mdb/stable_key_sort.h"
#include "merge_equivalence/random_records.h"

namespace velto {
namespace mdb {
namespace {

using oracle::Random;

std::vector<Keyed<int>> Entries(Random& random, size_t count, int shape) {
    std::vector<Keyed<int>> entries(count);
    const uint64_t base = uint64_t{700000000} << 16;
    const uint32_t spread = 1 + random.Below(shape == 0 ? 4 : 5000000);
    for (size_t i = 0; i < count; ++i) {
        uint64_t key = base + (static_cast<uint64_t>(random.Below(spread)) << 16);
        if (shape == 1) key = base + (uint64_t{count - i} << 16);        // strictly descending
        if (shape == 2) key = base + (uint64_t{(count - i) / 3} << 16);  // descending with ties
        if (shape == 3) key = base + (uint64_t{i / 2} << 16);            // ascending with ties
        if (shape == 4) key = random.Next();                             // every bit may differ
        if (random.Chance(10)) key |= random.Below(1000);                // milliseconds
        entries[i] = Keyed<int>{key, static_cast<int>(i)};
    }
    return entries;
}

TEST(StableKeySort, MatchesAStableSortOnEveryPath) {
    Random random(21);
    const size_t sizes[] = {0, 1, 2, 511, 512, 513, 5000, 70000};
    for (size_t count : sizes) {
        for (int shape = 0; shape < 5; ++shape) {
            std::vector<Keyed<int>> entries = Entries(random, count, shape);
            std::vector<Keyed<int>> expected = entries;
            std::stable_sort(
                expected.begin(), expected.end(),
                [](const Keyed<int>& a, const Keyed<int>& b) { return a.key < b.key; });
            StableSortByKey(entries);
            ASSERT_EQ(expected.size(), entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                ASSERT_EQ(expected[i].key, entries[i].key) << count << " entries, shape " << shape;
                ASSERT_EQ(expected[i].value, entries[i].value)
                    << count << " entries, shape " << shape << ", at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace mdb
}  // namespace velto
