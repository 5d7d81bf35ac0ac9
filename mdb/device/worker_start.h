// How the workers' threads are started: CreateThread, unless a test puts another starter in its
// place to see how a device database copes with a thread that cannot be created.
//
// Threading: any thread.
#ifndef VELTO_MDB_DEVICE_WORKER_START_H
#define VELTO_MDB_DEVICE_WORKER_START_H

#include "platform/platform.h"

namespace velto {
namespace mdb {

// Starts a thread running `routine(parameter)` at once, with the default stack; its handle, or
// null when it could not be started. A starter may also throw.
typedef HANDLE (*WorkerThreadStarter)(LPTHREAD_START_ROUTINE routine, LPVOID parameter);

HANDLE StartWorkerThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter);
// Makes `starter` the workers' starter; null restores CreateThread.
void SetWorkerThreadStarter(WorkerThreadStarter starter);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_WORKER_START_H
