// The TCP link's read buffer: 4 KB while a connection is quiet, growing while reads fill it.
#include <stddef.h>

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "platform/velto/read_buffer.h"

namespace velto {
namespace test {
namespace {

using client::ReadBuffer;

constexpr size_t kKb = 1024;

struct Reads {
    const char* name;
    std::vector<size_t> counts;      // the bytes of each read, in turn
    std::vector<size_t> sizesAfter;  // the buffer's size after each
};

TEST(ReadBufferTest, QuietConnectionHoldsFourKilobytes) {
    ReadBuffer buffer;
    EXPECT_EQ(buffer.size(), 4 * kKb);
    ASSERT_NE(buffer.data(), nullptr);
}

TEST(ReadBufferTest, GrowsWhileReadsFillItAndShrinksAfterAShortOne) {
    const Reads cases[] = {
        {"small reads keep it small", {1, 100, 4 * kKb - 1}, {4 * kKb, 4 * kKb, 4 * kKb}},
        {"full reads double it up to 64 KB",
         {4 * kKb, 8 * kKb, 16 * kKb, 32 * kKb, 64 * kKb, 64 * kKb},
         {8 * kKb, 16 * kKb, 32 * kKb, 64 * kKb, 64 * kKb, 64 * kKb}},
        {"a read that does not fill it keeps its size",
         {4 * kKb, 8 * kKb, 5 * kKb, 4 * kKb},
         {8 * kKb, 16 * kKb, 16 * kKb, 16 * kKb}},
        {"a read of less than 4 KB sends it back",
         {4 * kKb, 8 * kKb, 16 * kKb, 10, 4 * kKb},
         {8 * kKb, 16 * kKb, 32 * kKb, 4 * kKb, 8 * kKb}},
        {"an end of stream (0 bytes) sends it back", {4 * kKb, 0}, {8 * kKb, 4 * kKb}},
    };
    for (const Reads& reads : cases) {
        SCOPED_TRACE(reads.name);
        ASSERT_EQ(reads.counts.size(), reads.sizesAfter.size());
        ReadBuffer buffer;
        for (size_t i = 0; i < reads.counts.size(); ++i) {
            buffer.afterRead(reads.counts[i]);
            EXPECT_EQ(buffer.size(), reads.sizesAfter[i]) << "after read " << i;
            ASSERT_NE(buffer.data(), nullptr);
            // The whole size is writable (AddressSanitizer checks the bound).
            buffer.data()[buffer.size() - 1] = 1;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace velto
