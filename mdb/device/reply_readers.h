// Readers of the record formats that more than one decoder shares.
#ifndef VELTO_MDB_DEVICE_REPLY_READERS_H
#define VELTO_MDB_DEVICE_REPLY_READERS_H

#include <velto/mdb/recording.h>

#include "framework/velto_streams.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {

// The length of a file information record.
const int kFileInfoRecordSize = 16;

// One 16-byte file information record: begin, end, flag word and identifier. Sets begin, end
// (milliseconds 0), flags, id and the UTC offset the flag word carries; other fields untouched.
void ReadFileInfoRecord(Recording& recording, VeltoInputStream& stream);

// The offset from UTC in seconds that bits 23..29 of a flag word carry: q quarter hours
// (bits 23..28), positive when bit 29 is set.
LONG UtcOffsetFromFlags(DWORD flags);

// A table header: the error text, the row count, the column count and the column names.
// Returns the row count, or -1 when the error text is not empty or the count does not fit.
LONG ReadTableHeader(VeltoInputStream& stream);

// The leading decimal number of a text: leading blanks skipped, an optional sign, then digits
// up to the first non-digit; no digits give 0. Saturates instead of overflowing.
LONG ParseLeadingInteger(const char* text);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_REPLY_READERS_H
