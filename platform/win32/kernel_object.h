// The waitable objects behind event and thread handles, and the handle table that names them.
//
// Threading: one process-wide mutex, ObjectLock(), guards every object's state, every waiter
// list and the handle table. A wait is satisfied by the thread that signals the object, under
// that mutex: a signal can never fall between a waiter's test and its sleep, and an auto-reset
// event is consumed by exactly the waiter that returns with it.
#ifndef VELTO_PLATFORM_WIN32_KERNEL_OBJECT_H
#define VELTO_PLATFORM_WIN32_KERNEL_OBJECT_H

#include <velto/win32/win32.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace velto::win32 {

struct Waiter;

// An event or a thread. Lives while a handle names it, a waiter uses it or its thread runs.
struct KernelObject {
    enum class Kind { Event, Thread };

    KernelObject(Kind kind, bool autoReset, bool signalled)
        : kind(kind), autoReset(autoReset), signalled(signalled) {}

    const Kind kind;
    const bool autoReset;           // a satisfied wait resets it (auto-reset events only)
    bool signalled;                 // guarded by ObjectLock()
    DWORD exitCode = STILL_ACTIVE;  // threads only; guarded by ObjectLock()
    std::vector<Waiter*> waiters;   // guarded by ObjectLock(); in the order they began to wait
};

// One thread blocked in a wait on `count` objects. Lives on the waiting thread's stack.
struct Waiter {
    Waiter(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll)
        : objects(objects), count(count), waitAll(waitAll) {}

    const std::shared_ptr<KernelObject>* objects;
    DWORD count;
    bool waitAll;
    bool satisfied = false;       // guarded by ObjectLock()
    DWORD result = WAIT_TIMEOUT;  // guarded by ObjectLock(); valid once satisfied
    std::condition_variable wake;
};

// The mutex of every object, waiter and handle. Never destroyed, so that threads still
// running at process exit may use it.
std::mutex& ObjectLock();

// Ends the wait if its objects allow it now: the lowest signalled index (or, with waitAll,
// every object at once), consuming auto-reset events. Called with ObjectLock() held.
bool TrySatisfy(Waiter& waiter);

// Signals the object and satisfies its waiters in order while it stays signalled.
// Called with ObjectLock() held.
void SignalObject(KernelObject& object);

// The handle table. A handle value is never reused, so a closed handle stays invalid.
// All three are called with ObjectLock() held.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
bool EraseHandle(HANDLE handle);

}  // namespace velto::win32

#endif  // VELTO_PLATFORM_WIN32_KERNEL_OBJECT_H
