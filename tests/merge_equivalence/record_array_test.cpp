// Record arrays built from raw storage: the same elements as `new Record[n]` followed by
// exact copies, flags included, and a tail of default records.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>

#include "mdb/record_copy.h"

namespace velto {
namespace mdb {
namespace {

// Compares the fields that Event and Recording have in common, so one template serves both; what
// only a Recording has is checked by the caller.
template <class Record>
void ExpectDefault(const Record& record) {
    EXPECT_EQ(record.id, 0u);
    EXPECT_EQ(record.type, EventTypeNone);
    EXPECT_EQ(record.begin.seconds, 0u);
    EXPECT_EQ(record.begin.milliseconds, 0u);
    EXPECT_EQ(record.end.seconds, 0u);
    EXPECT_FALSE(record.modified);
}

TEST(RecordArrayTest, CopiesAreExactAndTheTailIsDefault) {
    struct SizeCase {
        size_t count;
        size_t capacity;
    };
    // The pairs cover no array at all, a tail only ({0, 3}), no tail ({3, 3}), a long tail ({3,
    // 256} leaves 253 default records) and a tail of exactly one ({255, 256}).
    const SizeCase cases[] = {{0, 0}, {0, 3}, {1, 1}, {3, 3}, {3, 256}, {255, 256}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " of " << c.capacity);
        // The extra element means that even with a count of 0 the source pointer refers to a real
        // record.
        std::unique_ptr<Event[]> source(new Event[c.count + 1]);
        for (size_t k = 0; k < c.count; ++k) {
            source[k].id = static_cast<DWORD>(100 + k);
            source[k].type = EventTypeCode451;
            source[k].begin.seconds = static_cast<ULONG>(1000 + k);
            source[k].begin.milliseconds = static_cast<USHORT>(k % 1000);
            source[k].end.seconds = static_cast<ULONG>(2000 + k);
            // Alternate flags: a copy keeps each as it is, where assignment would OR them.
            source[k].modified = k % 2 == 0;
        }
        // The unique_ptr releases the array with delete[], so storage from NewRecordArray has to
        // be fit for that, just like an array made by new Event[n].
        std::unique_ptr<Event[]> array(NewRecordArray(source.get(), c.count, c.capacity));
        if (c.capacity == 0) {
            // A capacity of 0 yields null rather than an empty array, and there is nothing further
            // to compare.
            EXPECT_EQ(array.get(), nullptr);
            continue;
        }
        ASSERT_NE(array.get(), nullptr);
        for (size_t k = 0; k < c.count; ++k) {
            EXPECT_EQ(array[k].id, source[k].id);
            EXPECT_EQ(array[k].type, source[k].type);
            EXPECT_EQ(array[k].begin.seconds, source[k].begin.seconds);
            EXPECT_EQ(array[k].begin.milliseconds, source[k].begin.milliseconds);
            EXPECT_EQ(array[k].end.seconds, source[k].end.seconds);
            EXPECT_EQ(array[k].modified, source[k].modified);
        }
        for (size_t k = c.count; k < c.capacity; ++k) ExpectDefault(array[k]);
    }
}

TEST(RecordArrayTest, DefaultRecordingsAsArrayNewMakesThem) {
    std::unique_ptr<Recording[]> array(NewRecordArray<Recording>(5));
    ASSERT_NE(array.get(), nullptr);
    for (size_t k = 0; k < 5; ++k) {
        ExpectDefault(array[k]);
        EXPECT_EQ(array[k].encoding, 0u);
        EXPECT_EQ(array[k].flags, 0u);
        EXPECT_EQ(array[k].utcOffset, 0);
    }
    EXPECT_EQ(NewRecordArray<Recording>(0), nullptr);
}

TEST(RecordArrayTest, AnImpossibleSizeThrowsBadAlloc) {
    // The quotient is the largest count whose size in bytes still fits in size_t. One more would
    // wrap: with 32-byte records and a 64-bit size_t, 2^59 records come to 2^64 bytes, which wraps
    // to 0. The call has to throw instead of allocating the wrapped size.
    EXPECT_THROW(AllocateRecords<Event>(static_cast<size_t>(-1) / sizeof(Event) + 1),
                 std::bad_alloc);
}

}  // namespace
}  // namespace mdb
}  // namespace velto
