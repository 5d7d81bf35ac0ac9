/*
 * Creates, sets and resets events that live in the shared handle table. SetEvent and ResetEvent
 * hold ObjectLock() from the lookup to the state change, so no close or wait can come between.
 */
#include "kernel_object.h"

using velto::win32::KernelObject;
using velto::win32::ObjectLock;

namespace {

// The event a handle names, or null for any other handle. Called with ObjectLock() held.
std::shared_ptr<KernelObject> FindEvent(HANDLE handle) {
    std::shared_ptr<KernelObject> object = velto::win32::FindHandle(handle);
    // Refusing thread handles keeps SetEvent from marking a running thread as ended.
    if (object && object->kind != KernelObject::Kind::Event) return nullptr;
    return object;
}

}  // namespace

extern "C" HANDLE CreateEventA(void* /*attributes*/, BOOL manualReset, BOOL initialState,
                               LPCSTR name) {
    if (name != nullptr) return nullptr;
    auto event = std::make_shared<KernelObject>(KernelObject::Kind::Event, !manualReset,
                                                initialState != FALSE);
    // The lock is needed only from here on, as no other thread can reach the event before it has a
    // handle.
    std::lock_guard<std::mutex> lock(ObjectLock());
    return velto::win32::InsertHandle(std::move(event));
}

extern "C" BOOL SetEvent(HANDLE handle) {
    std::lock_guard<std::mutex> lock(ObjectLock());
    std::shared_ptr<KernelObject> event = FindEvent(handle);
    if (!event) return FALSE;
    velto::win32::SignalObject(*event);
    return TRUE;
}

extern "C" BOOL ResetEvent(HANDLE handle) {
    std::lock_guard<std::mutex> lock(ObjectLock());
    std::shared_ptr<KernelObject> event = FindEvent(handle);
    if (!event) return FALSE;
    event->signalled = false;
    return TRUE;
}
