// The records of a file information reply, read into the device track they belong to.
#ifndef VELTO_MDB_DEVICE_FILE_INFO_RECORDS_H
#define VELTO_MDB_DEVICE_FILE_INFO_RECORDS_H

#include "framework/velto_streams.h"

namespace velto {
namespace mdb {

class DeviceTrack;

// Reads records (begin, end, flag word, identifier: 16 bytes) while a whole record remains and
// inserts each into `track` with the track's encoding; a partial record at the end is left
// unread, for it is no recording. Returns the number of records read. Worker thread only.
int ReadFileInfoRecords(DeviceTrack& track, VeltoInputStream& payload);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_FILE_INFO_RECORDS_H
