/*
 * Decides when a wait ends. The signalling thread itself tests the waiters, consumes auto-reset
 * events and stores the result before it wakes anyone, all under ObjectLock().
 */
#include "kernel_object.h"

namespace velto::win32 {

std::mutex& ObjectLock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

namespace {

bool TrySatisfyAny(Waiter& waiter) {
    for (DWORD i = 0; i < waiter.count; ++i) {
        KernelObject& object = *waiter.objects[i];
        if (!object.signalled) continue;
        if (object.autoReset) object.signalled = false;
        waiter.result = WAIT_OBJECT_0 + i;
        return true;
    }
    return false;
}

bool TrySatisfyAll(Waiter& waiter) {
    // Tests every object before consuming one, so a failed attempt leaves auto-reset events
    // signalled for other waiters.
    for (DWORD i = 0; i < waiter.count; ++i) {
        if (!waiter.objects[i]->signalled) return false;
    }
    for (DWORD i = 0; i < waiter.count; ++i) {
        KernelObject& object = *waiter.objects[i];
        if (object.autoReset) object.signalled = false;
    }
    waiter.result = WAIT_OBJECT_0;
    return true;
}

}  // namespace

bool TrySatisfy(Waiter& waiter) {
    // A second pass over a satisfied waiter could consume another event.
    if (waiter.satisfied) return true;
    waiter.satisfied = waiter.waitAll ? TrySatisfyAll(waiter) : TrySatisfyAny(waiter);
    return waiter.satisfied;
}

void SignalObject(KernelObject& object) {
    object.signalled = true;
    for (Waiter* waiter : object.waiters) {
        // An auto-reset event is used up by the first waiter it satisfies; a manual-reset one
        // reaches them all.
        if (!object.signalled) break;
        if (waiter->satisfied) continue;
        if (TrySatisfy(*waiter)) waiter->wake.notify_one();
    }
}

}  // namespace velto::win32
