/*
 * Packs clip records of four 32-bit words and stores a UTC offset inside the flag word.
 */
#include "sim/file_info_payloads.h"

namespace velto {
namespace sim {

bool IsValidUtcOffset(int32_t seconds) {
    return seconds % kUtcOffsetStep == 0 && seconds >= -kMaxUtcOffset && seconds <= kMaxUtcOffset;
}

uint32_t FlagWordWithUtcOffset(uint32_t flags, int32_t utcOffsetSeconds) {
    const int32_t magnitude = utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds;
    // The offset is kept as a count of steps in six bits from bit 23; the division drops any part
    // step, and the sign goes into a bit of its own.
    const uint32_t quarters = static_cast<uint32_t>(magnitude / kUtcOffsetStep) & 0x3F;
    uint32_t word = (flags & ~kUtcOffsetBits) | (quarters << 23);
    if (utcOffsetSeconds > 0) word |= kUtcOffsetPositiveBit;
    return word;
}

int32_t UtcOffsetOfFlagWord(uint32_t flags) {
    const int32_t quarters = static_cast<int32_t>((flags & kUtcOffsetQuartersMask) >> 23);
    // An offset of 0 is stored without the positive bit, but minus zero steps still reads back as
    // 0.
    const int32_t sign = (flags & kUtcOffsetPositiveBit) ? 1 : -1;
    return sign * quarters * kUtcOffsetStep;
}

void AppendFileInfoRecord(ByteWriter& out, const FileInfoRecord& record) {
    out.ULong(record.begin);
    out.ULong(record.end);
    out.ULong(record.flags);
    out.ULong(record.id);
}

Bytes EncodeFileInfo(const std::vector<FileInfoRecord>& records) {
    ByteWriter out;
    for (const FileInfoRecord& record : records) AppendFileInfoRecord(out, record);
    return out.Take();
}

}  // namespace sim
}  // namespace velto
