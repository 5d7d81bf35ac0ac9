// The TCP link's read buffer: 4 KB while a connection is quiet, as large as the frame arriving
// needs, growing while reads fill it.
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
    std::vector<size_t> missing;     // what the frame held in part still needs after each
    std::vector<size_t> sizesAfter;  // the buffer's size after each
};

TEST(ReadBufferTest, QuietConnectionHoldsFourKilobytes) {
    ReadBuffer buffer;
    EXPECT_EQ(buffer.size(), 4 * kKb);
    ASSERT_NE(buffer.data(), nullptr);
}

TEST(ReadBufferTest, FitsTheRestOfAFrameGrowsWhileReadsFillItAndShrinksWhenQuiet) {
    const Reads cases[] = {
        {"small reads keep it small",
         {1, 100, 4 * kKb - 1},
         {0, 0, 0},
         {4 * kKb, 4 * kKb, 4 * kKb}},
        {"full reads double it up to 64 KB",
         {4 * kKb, 8 * kKb, 16 * kKb, 32 * kKb, 64 * kKb, 64 * kKb},
         {0, 0, 0, 0, 0, 0},
         {8 * kKb, 16 * kKb, 32 * kKb, 64 * kKb, 64 * kKb, 64 * kKb}},
        {"a reply of 15 KB takes two reads, and the replies after it one",
         {4 * kKb, 11 * kKb, 15 * kKb, 15 * kKb},
         {11 * kKb, 0, 0, 0},
         {16 * kKb, 16 * kKb, 16 * kKb, 16 * kKb}},
        {"a frame of megabytes is read 64 KB at a time",
         {4 * kKb, 64 * kKb, 64 * kKb},
         {3000 * kKb, 2936 * kKb, 2872 * kKb},
         {64 * kKb, 64 * kKb, 64 * kKb}},
        {"a length word of gigabytes asks no more than 64 KB",
         {4 * kKb},
         {size_t(1) << 31},
         {64 * kKb}},
        {"a short read with a frame unfinished keeps room for its rest",
         {4 * kKb, 8 * kKb, 1 * kKb},
         {0, 0, 20 * kKb},
         {8 * kKb, 16 * kKb, 32 * kKb}},
        {"a read that does not fill it keeps its size",
         {4 * kKb, 8 * kKb, 5 * kKb, 4 * kKb},
         {0, 0, 0, 0},
         {8 * kKb, 16 * kKb, 16 * kKb, 16 * kKb}},
        {"a read of less than 4 KB with nothing waiting sends it back",
         {4 * kKb, 8 * kKb, 16 * kKb, 10, 4 * kKb},
         {0, 0, 0, 0, 0},
         {8 * kKb, 16 * kKb, 32 * kKb, 4 * kKb, 8 * kKb}},
        {"a frame whose length word is incomplete", {4 * kKb - 2, 2}, {2, 30}, {4 * kKb, 4 * kKb}},
        {"an end of stream (0 bytes) sends it back", {4 * kKb, 0}, {0, 0}, {8 * kKb, 4 * kKb}},
    };
    for (const Reads& reads : cases) {
        SCOPED_TRACE(reads.name);
        ASSERT_EQ(reads.counts.size(), reads.sizesAfter.size());
        ASSERT_EQ(reads.counts.size(), reads.missing.size());
        ReadBuffer buffer;
        for (size_t i = 0; i < reads.counts.size(); ++i) {
            buffer.afterRead(reads.counts[i], reads.missing[i]);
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
