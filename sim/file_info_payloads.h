// File information records (0x09010C30 replies, and the one record of a 0x091D0C30 message):
// 16 bytes per clip.
#ifndef VELTO_SIM_FILE_INFO_PAYLOADS_H
#define VELTO_SIM_FILE_INFO_PAYLOADS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "sim/byte_writer.h"

namespace velto {
namespace sim {

constexpr size_t kFileInfoRecordSize = 16;
constexpr uint32_t kNoClipId = 0xFFFFFFFF;

// Bits 23..28 of the flag word: the offset from UTC in quarter hours; bit 29: set when the
// offset is positive.
constexpr uint32_t kUtcOffsetQuartersMask = 0x1F800000;
constexpr uint32_t kUtcOffsetPositiveBit = 0x20000000;
constexpr uint32_t kUtcOffsetBits = kUtcOffsetQuartersMask | kUtcOffsetPositiveBit;
constexpr int32_t kUtcOffsetStep = 900;
constexpr int32_t kMaxUtcOffset = 63 * kUtcOffsetStep;

struct FileInfoRecord {
    uint32_t begin = 0;  // seconds since 2000-01-01
    uint32_t end = 0;
    uint32_t flags = 0;
    uint32_t id = 0;
};

// True when `seconds` fits the flag word: a multiple of 900 of at most 63 quarter hours.
bool IsValidUtcOffset(int32_t seconds);
// `flags` with bits 23..29 replaced by the offset (a valid one; see IsValidUtcOffset).
uint32_t FlagWordWithUtcOffset(uint32_t flags, int32_t utcOffsetSeconds);
// The offset a flag word carries: 0 when the quarter hours are 0, whatever the sign bit.
int32_t UtcOffsetOfFlagWord(uint32_t flags);

// begin, end, flag word, identifier.
void AppendFileInfoRecord(ByteWriter& out, const FileInfoRecord& record);
Bytes EncodeFileInfo(const std::vector<FileInfoRecord>& records);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_FILE_INFO_PAYLOADS_H
