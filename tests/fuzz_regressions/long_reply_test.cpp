// Replies that carry very many small records, as a frame of up to 16 MB can. Each record once cost
// a walk of every record before it (the request queue's duplicate check, the caches' track
// lookups), so that a list of 100,000 partitions or 20,000 tracks kept the worker busy for tens of
// seconds and a full frame for hours. The fixture gives up on a worker that does not drain its
// events within its bound and ends the test with a message.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/targets/fuzz_targets.h"
#include "sim/partition_payloads.h"
#include "sim/track_list_payloads.h"

namespace velto {
namespace fuzz {
namespace {

TEST(LongReplyTest, PartitionListOfManyEntries) {
    const sim::Bytes list = sim::EncodePartitionList(std::vector<uint16_t>(100000, 1));
    EXPECT_EQ(FuzzReplyPartitionList(list.data(), list.size()), 0);
}

TEST(LongReplyTest, TrackListOfManyRecords) {
    std::vector<sim::TrackListRecord> records(20000);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].number = static_cast<uint16_t>(i + 1);
        records[i].name = std::u16string(1, u'T');
    }
    const sim::Bytes list = sim::EncodeTrackList(records);
    EXPECT_EQ(FuzzReplyTrackList(list.data(), list.size()), 0);
}

}  // namespace
}  // namespace fuzz
}  // namespace velto
