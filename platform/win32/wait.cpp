/*
 * Blocks a thread until one or all of a set of kernel objects satisfy its wait, or time runs out.
 * The handles are resolved and tried once under the shared object lock; only if that does not
 * succeed does the thread list a Waiter with its objects and sleep on the waiter's condition
 * variable. A signalling thread marks the waiter satisfied, and the sleeper returns the result
 * held in it.
 */
#include <algorithm>
#include <array>
#include <chrono>

#include "kernel_object.h"

using velto::win32::KernelObject;
using velto::win32::ObjectLock;
using velto::win32::Waiter;

namespace {

using Objects = std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS>;

// Resolves every handle; false if one names no object, or if an all-wait names one twice.
// Called with ObjectLock() held.
bool ResolveHandles(DWORD count, const HANDLE* handles, bool waitAll, Objects& objects) {
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = velto::win32::FindHandle(handles[i]);
        if (!objects[i]) return false;
        // Objects are compared, not handles: in an all-wait, {A, B, A} fails at i = 2, and so do
        // two different handles to one object.
        if (waitAll &&
            std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i) {
            return false;
        }
    }
    return true;
}

// Lists the waiter with each of its objects for as long as it sleeps.
class WaiterRegistration {
public:
    explicit WaiterRegistration(Waiter& waiter) : waiter_(waiter) {
        for (DWORD i = 0; i < waiter_.count; ++i) {
            std::vector<Waiter*>& list = waiter_.objects[i]->waiters;
            // A wait for any may name an object twice; the waiter is still listed once.
            if (std::find(list.begin(), list.end(), &waiter_) == list.end()) {
                list.push_back(&waiter_);
            }
        }
    }
    ~WaiterRegistration() {
        for (DWORD i = 0; i < waiter_.count; ++i) {
            std::vector<Waiter*>& list = waiter_.objects[i]->waiters;
            list.erase(std::remove(list.begin(), list.end(), &waiter_), list.end());
        }
    }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;

private:
    Waiter& waiter_;
};

}  // namespace

extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                        DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WAIT_FAILED;
    // Taken before the lock, so time spent getting the lock counts against the timeout.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

    // Declared before the registration, so it is released after the registration's destructor has
    // edited the waiter lists; both waits below return with it held again.
    std::unique_lock<std::mutex> lock(ObjectLock());
    Objects objects;
    if (!ResolveHandles(count, handles, waitAll != FALSE, objects)) return WAIT_FAILED;

    Waiter waiter(objects.data(), count, waitAll != FALSE);
    if (velto::win32::TrySatisfy(waiter)) return waiter.result;
    if (milliseconds == 0) return WAIT_TIMEOUT;

    // From here on only a signalling thread sets `satisfied`, under the lock.
    WaiterRegistration registration(waiter);
    // INFINITE is 2^32 - 1, so without this branch the wait would end at a deadline some 49.7 days
    // away.
    if (milliseconds == INFINITE) {
        waiter.wake.wait(lock, [&] { return waiter.satisfied; });
        return waiter.result;
    }
    // The predicate is tested once more at the deadline, so an object signalled just in time still
    // counts as success.
    if (waiter.wake.wait_until(lock, deadline, [&] { return waiter.satisfied; })) {
        return waiter.result;
    }
    return WAIT_TIMEOUT;
}

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
