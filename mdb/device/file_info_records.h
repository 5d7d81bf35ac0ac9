// The records of a file information reply, read into the device track they belong to.
#ifndef VELTO_MDB_DEVICE_FILE_INFO_RECORDS_H
#define VELTO_MDB_DEVICE_FILE_INFO_RECORDS_H

#include "framework/velto_streams.h"

namespace velto {
namespace mdb {

class DeviceTrack;

// Reads records (begin, end, flag word, identifier: 16 bytes) until the payload ends and
// inserts each into `track` with the track's encoding; a short last record reads as zeros
// where its bytes are missing. Returns the number of records read. Worker thread only.
int ReadFileInfoRecords(DeviceTrack& track, VeltoInputStream& payload);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_FILE_INFO_RECORDS_H
