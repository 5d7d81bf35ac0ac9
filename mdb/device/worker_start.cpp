#include "mdb/device/worker_start.h"

#include <atomic>

namespace velto {
namespace mdb {

namespace {

std::atomic<WorkerThreadStarter> replacement(nullptr);

}  // namespace

HANDLE StartWorkerThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
    const WorkerThreadStarter starter = replacement.load(std::memory_order_acquire);
    if (starter != nullptr) return starter(routine, parameter);
    return CreateThread(NULL, 0, routine, parameter, 0, NULL);
}

void SetWorkerThreadStarter(WorkerThreadStarter starter) {
    replacement.store(starter, std::memory_order_release);
}

}  // namespace mdb
}  // namespace velto
