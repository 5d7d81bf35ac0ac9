/*
 * Encodes partition numbers and partition records as plain sequences without a leading count, so
 * an empty list gives an empty payload.
 */
#include "sim/partition_payloads.h"

namespace velto {
namespace sim {

Bytes EncodePartitionList(const std::vector<uint16_t>& entries) {
    ByteWriter out;
    for (uint16_t entry : entries) out.UShort(entry);
    return out.Take();
}

void AppendPartitionRecord(ByteWriter& out, const PartitionRecord& record) {
    out.ULong(record.id);
    out.FixedText(record.name, kPartitionNameSize);
    out.ULong(record.size);
    out.ULong(0);
    out.Octet(record.encodingCode);
    // Pads the single encoding octet to four bytes; the zero fields around it hold the places of
    // values the record does not supply.
    out.Zeros(3);
    out.ULong(0);
    out.ULong(0);
    out.Zeros(40);
}

Bytes EncodePartitionDetails(const std::vector<PartitionRecord>& records) {
    ByteWriter out;
    for (const PartitionRecord& record : records) AppendPartitionRecord(out, record);
    return out.Take();
}

}  // namespace sim
}  // namespace velto
