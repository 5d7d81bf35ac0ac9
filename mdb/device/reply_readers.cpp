/*
 * Turns reply bytes and text cells into recording fields and numbers for the decoders. The
 * functions keep no state of their own; the stream position carries progress, so reads must follow
 * the wire order. ReadTableHeader consumes the column names so that row cells can be read next.
 */
#include "mdb/device/reply_readers.h"

#include <ctype.h>

namespace velto {
namespace mdb {

namespace {

const int kTableTextLimit = 1024;
const DWORD kQuarterHour = 900;

// Widening each byte to DWORD before its shift keeps a high top byte out of the sign bit of an
// int.
DWORD LittleEndianAt(const unsigned char* bytes) {
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
           static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
}

}  // namespace

// For example, 0x22000000 holds 4 quarter hours with bit 29 set, giving 3600; 0x02000000 gives
// -3600.
LONG UtcOffsetFromFlags(DWORD flags) {
    const LONG quarters = static_cast<LONG>((flags >> 23) & 0x3F);
    const LONG sign = (flags & (1u << 29)) != 0 ? 1 : -1;
    return sign * static_cast<LONG>(kQuarterHour) * quarters;
}

void ReadFileInfoRecord(Recording& recording, VeltoInputStream& stream) {
    LONG begin;
    LONG end;
    LONG flags;
    LONG identifier;
    if (stream.available() >= kFileInfoRecordSize) {
        // A whole record in one read: four little-endian words.
        unsigned char bytes[kFileInfoRecordSize];
        stream.read(bytes, kFileInfoRecordSize);
        begin = static_cast<LONG>(LittleEndianAt(bytes));
        end = static_cast<LONG>(LittleEndianAt(bytes + 4));
        flags = static_cast<LONG>(LittleEndianAt(bytes + 8));
        identifier = static_cast<LONG>(LittleEndianAt(bytes + 12));
    } else {
        // ReadFileInfoRecords checks for a whole record before each call, so its records never
        // take this branch.
        begin = stream.readInt();
        end = stream.readInt();
        flags = stream.readInt();
        identifier = stream.readInt();
    }
    recording.begin.seconds = static_cast<ULONG>(begin);
    recording.begin.milliseconds = 0;
    recording.end.seconds = static_cast<ULONG>(end);
    recording.end.milliseconds = 0;
    recording.flags = static_cast<ULONG>(flags);
    recording.id = static_cast<ULONG>(identifier);
    recording.utcOffset = UtcOffsetFromFlags(static_cast<DWORD>(flags));
}

LONG ReadTableHeader(VeltoInputStream& stream) {
    char text[kTableTextLimit];
    stream.readString(text, kTableTextLimit);
    if (text[0] != 0) return -1;
    const DWORD rows = stream.readULong();
    const DWORD columns = stream.readULong();
    // The column count comes from the device: the names end where the payload ends.
    for (DWORD i = 0; i < columns && stream.available() > 0; ++i) {
        // Names are discarded; reading them only moves the stream on.
        stream.readString(text, kTableTextLimit);
    }
    // A larger count would turn negative as a LONG and look like an error.
    if (rows > 0x7FFFFFFFu) return -1;
    return static_cast<LONG>(rows);
}

LONG ParseLeadingInteger(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    LONGLONG value = 0;
    while (isdigit(static_cast<unsigned char>(*text))) {
        // Once the value reaches 2^31, further digits are skipped, so it cannot overflow:
        // "99999999999" stops at 9999999999 and is clamped to 2147483647.
        if (value < 0x80000000LL) value = value * 10 + (*text - '0');
        ++text;
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    if (value < -0x80000000LL) value = -0x80000000LL;
    return static_cast<LONG>(value);
}

}  // namespace mdb
}  // namespace velto
