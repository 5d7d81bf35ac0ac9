// The clock the workers time their periodic search, the back-off of the search after a failure
// and the pause after a dropped connection with: GetTickCount, unless a test puts another in its
// place to pass half an hour, a back-off step or the tick count's wrap at once.
//
// Threading: any thread.
#ifndef VELTO_MDB_DEVICE_WORKER_CLOCK_H
#define VELTO_MDB_DEVICE_WORKER_CLOCK_H

#include "platform/platform.h"

namespace velto {
namespace mdb {

typedef DWORD (*WorkerClock)();

// The milliseconds of the current clock, wrapping at 2^32 as GetTickCount does.
DWORD WorkerTicks();
// Makes `clock` the workers' clock; null restores GetTickCount.
void SetWorkerClock(WorkerClock clock);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_WORKER_CLOCK_H
