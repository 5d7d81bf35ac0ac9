// Critical sections owned by objects, and the guards that hold one for the length of a block.
//
// Every lock of the library is a Win32 critical section: re-entrant, so the thread that holds
// one may enter it again (and must leave it as often as it entered). A guard lives on the
// stack of one thread and is never shared.
#ifndef VELTO_FRAMEWORK_LOCK_H
#define VELTO_FRAMEWORK_LOCK_H

#include "platform/platform.h"

namespace velto {

// A critical section owned by an object: initialised with it, deleted with it. Being a
// CRITICAL_SECTION, it may also be entered and left directly with the Win32 calls.
class Lock : public CRITICAL_SECTION {
public:
    Lock();
    virtual ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// Holds a critical section from construction until Unlock or destruction, whichever comes
// first. A null section is neither entered nor left.
class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION* cs);
    virtual ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    // Leaves the section now; later calls and the destructor do nothing.
    void Unlock();

private:
    CRITICAL_SECTION* cs;
};

}  // namespace velto

// The object table's guard: like velto::ScopedLock, but it may be locked again after Unlock.
class CScopedLock {
public:
    explicit CScopedLock(CRITICAL_SECTION* cs);
    virtual ~CScopedLock();
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

    // Enters the section unless the guard holds it already (a null section: only marks the
    // guard as locked).
    void Lock();
    // Leaves the section if the guard holds it.
    void Unlock();

private:
    CRITICAL_SECTION* cs;
    bool locked;
};

#endif  // VELTO_FRAMEWORK_LOCK_H
