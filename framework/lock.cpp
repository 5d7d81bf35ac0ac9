/*
 * Ties critical sections to object lifetimes; both guards' destructors release through the same
 * Unlock that callers may use early.
 */
#include "framework/lock.h"

namespace velto {

Lock::Lock() { InitializeCriticalSection(this); }

Lock::~Lock() { DeleteCriticalSection(this); }

ScopedLock::ScopedLock(CRITICAL_SECTION* cs) : cs(cs) {
    if (cs) EnterCriticalSection(cs);
}

ScopedLock::~ScopedLock() { Unlock(); }

void ScopedLock::Unlock() {
    if (cs) LeaveCriticalSection(cs);
    // Null marks the section as left, so the destructor cannot leave it twice.
    cs = nullptr;
}

}  // namespace velto

CScopedLock::CScopedLock(CRITICAL_SECTION* cs) : cs(cs), locked(false) { Lock(); }

CScopedLock::~CScopedLock() { Unlock(); }

void CScopedLock::Lock() {
    // Entering twice would need two leaves; the guard leaves once.
    if (locked) return;
    locked = true;
    if (cs) EnterCriticalSection(cs);
}

void CScopedLock::Unlock() {
    if (!locked) return;
    if (cs) LeaveCriticalSection(cs);
    // Only the flag is reset; cs stays set so Lock can enter again.
    locked = false;
}
