// Payloads of a partition device: the partition list (0x090D0C30) and the partition details
// records (0x090B0C30).
#ifndef VELTO_SIM_PARTITION_PAYLOADS_H
#define VELTO_SIM_PARTITION_PAYLOADS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/byte_writer.h"

namespace velto {
namespace sim {

// Encoding codes of a partition record.
enum : uint8_t {
    kPartitionEncodingNone = 0,
    kPartitionEncodingMpeg2 = 1,
    kPartitionEncodingMpeg4 = 3,
};

constexpr size_t kPartitionRecordSize = 128;
constexpr size_t kPartitionNameSize = 64;

// What a partition record carries; every reserved field is written as zeros.
struct PartitionRecord {
    uint32_t id = 0;
    std::string name;   // 8-bit; zero-terminated when shorter than 64 bytes, cut at 64
    uint32_t size = 0;  // 0: the partition holds nothing
    uint8_t encodingCode = kPartitionEncodingNone;
};

// One unsigned 16-bit entry per partition.
Bytes EncodePartitionList(const std::vector<uint16_t>& entries);
// ID, name[64], SIZE, reserved, encoding code, 3 reserved octets, 2 reserved, 40 reserved.
void AppendPartitionRecord(ByteWriter& out, const PartitionRecord& record);
Bytes EncodePartitionDetails(const std::vector<PartitionRecord>& records);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_PARTITION_PAYLOADS_H
