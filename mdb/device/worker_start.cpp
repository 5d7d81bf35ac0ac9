/*
 * Starts threads through a replaceable function pointer, loaded once per call, or through the
 * default when none is set.
 */
#include "mdb/device/worker_start.h"

#include <atomic>

#include "platform/thread_stack.h"

namespace velto {
namespace mdb {

namespace {

std::atomic<WorkerThreadStarter> replacement(nullptr);

}  // namespace

HANDLE StartWorkerThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
    const WorkerThreadStarter starter = replacement.load(std::memory_order_acquire);
    // The result goes back as it is: a null handle does not lead to a second try with the default.
    if (starter != nullptr) return starter(routine, parameter);
    return platform::CreateSmallStackThread(routine, parameter);
}

void SetWorkerThreadStarter(WorkerThreadStarter starter) {
    replacement.store(starter, std::memory_order_release);
}

}  // namespace mdb
}  // namespace velto
