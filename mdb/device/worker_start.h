// How the workers' threads are started: with the library's small stack (platform/thread_stack.h),
// unless a test puts another starter in its place to see how a device database copes with a
// thread that cannot be created.
//
// Threading: any thread.
#ifndef VELTO_MDB_DEVICE_WORKER_START_H
#define VELTO_MDB_DEVICE_WORKER_START_H

#include "platform/platform.h"

namespace velto {
namespace mdb {

// Starts a thread running `routine(parameter)` at once; its handle, or null when it could not be
// started. A starter may also throw.
typedef HANDLE (*WorkerThreadStarter)(LPTHREAD_START_ROUTINE routine, LPVOID parameter);

// Starts a worker's thread through the starter in place: by default CreateSmallStackThread, a
// stack of kThreadStackSize.
HANDLE StartWorkerThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter);
// Makes `starter` the workers' starter; null restores the default.
void SetWorkerThreadStarter(WorkerThreadStarter starter);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_WORKER_START_H
