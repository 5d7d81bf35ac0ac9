/*
 * Reads the tick count through a replaceable function pointer, loaded once per call so that a
 * concurrent reset cannot make it call null.
 */
#include "mdb/device/worker_clock.h"

#include <atomic>

namespace velto {
namespace mdb {

namespace {

std::atomic<WorkerClock> replacement(nullptr);

}  // namespace

DWORD WorkerTicks() {
    const WorkerClock clock = replacement.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : GetTickCount();
}

void SetWorkerClock(WorkerClock clock) { replacement.store(clock, std::memory_order_release); }

}  // namespace mdb
}  // namespace velto
