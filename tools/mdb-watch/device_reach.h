// What the library's failures mean to mdb-watch. Which mean "the device is not up (yet)": nothing
// listens at the address, the host does not resolve or the connection cannot be made or was lost.
// The library searches again after its back-off (1, 2, 4 ... 60 s), so --follow waits through them
// and says so, where a device that answered and then failed is reported.
#ifndef MDB_WATCH_DEVICE_REACH_H
#define MDB_WATCH_DEVICE_REACH_H

#include <velto/mdb/failure_reason.h>

namespace mdbwatch {

bool DeviceNotUp(velto::mdb::FailureCode code);

// What to try after a failure, " (check the host name, ...)", or "" when there is no advice.
const char* FailureHint(velto::mdb::FailureCode code);

}  // namespace mdbwatch

#endif  // MDB_WATCH_DEVICE_REACH_H
