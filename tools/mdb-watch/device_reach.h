// Which failures of the library mean "the device is not up (yet)": nothing listens at the
// address, the host does not resolve or the connection cannot be made or was lost. The library
// searches again after its back-off (1, 2, 4 ... 60 s), so --follow waits through them and
// says so, where a device that answered and then failed is reported.
#ifndef MDB_WATCH_DEVICE_REACH_H
#define MDB_WATCH_DEVICE_REACH_H

#include <velto/mdb/failure_reason.h>

namespace mdbwatch {

bool DeviceNotUp(velto::mdb::FailureCode code);

}  // namespace mdbwatch

#endif  // MDB_WATCH_DEVICE_REACH_H
