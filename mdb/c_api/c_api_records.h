// Copies of the cache records into the plain structures of the C interface.
#ifndef VELTO_MDB_C_API_C_API_RECORDS_H
#define VELTO_MDB_C_API_C_API_RECORDS_H

#include <stddef.h>

#include <velto/mdb/failure_reason.h>
#include <velto/mdb/track.h>
#include <velto/veltomdb_c.h>

namespace velto {
namespace mdb {

void ToTrackInfo(Track& track, VeltoMdbTrackInfo* out);
void ToRecording(Recording& recording, VeltoMdbRecording* out);
void ToEvent(Event& event, VeltoMdbEvent* out);
void ToFailure(const FailureReason& reason, VeltoMdbFailure* out);

// Writes the zero-terminated UTF-16 text `in` (at most `inLimit` units) as UTF-8 into `out`
// (room for `outSize` bytes, terminator included), cutting at a whole character; an unpaired
// surrogate becomes U+FFFD. Returns the bytes written before the terminator.
size_t Utf16ToUtf8(const unsigned short* in, size_t inLimit, char* out, size_t outSize);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_C_API_C_API_RECORDS_H
