#include <limits.h>
#include <unistd.h>

#include <atomic>

#include "kernel_object.h"

using velto::win32::KernelObject;
using velto::win32::ObjectLock;

namespace {

// Thread ids come from a process-wide counter (never 0, reused only after 2^30 threads); a
// thread that did not come from CreateThread takes its id when it first asks.
std::atomic<DWORD> lastThreadId{0};
thread_local DWORD currentThreadId = 0;

DWORD NewThreadId() {
    DWORD id;
    do {
        id = lastThreadId.fetch_add(4, std::memory_order_relaxed) + 4;
    } while (id == 0);
    return id;
}

struct ThreadStart {
    std::shared_ptr<KernelObject> thread;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    DWORD id;
};

void* RunThread(void* argument) {
    std::unique_ptr<ThreadStart> run(static_cast<ThreadStart*>(argument));
    currentThreadId = run->id;
    const DWORD exitCode = run->start(run->parameter);
    std::lock_guard<std::mutex> lock(ObjectLock());
    run->thread->exitCode = exitCode;
    velto::win32::SignalObject(*run->thread);
    return nullptr;
}

// Starts a detached thread: its end is seen through the kernel object, never by joining.
bool StartDetached(size_t stackSize, ThreadStart* run) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool ok = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
    if (ok && stackSize != 0) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t smallest = static_cast<size_t>(PTHREAD_STACK_MIN);
        size_t size = stackSize < smallest ? smallest : stackSize;
        size = (size + page - 1) / page * page;
        ok = pthread_attr_setstacksize(&attributes, size) == 0;
    }
    pthread_t thread;
    ok = ok && pthread_create(&thread, &attributes, RunThread, run) == 0;
    pthread_attr_destroy(&attributes);
    return ok;
}

}  // namespace

extern "C" HANDLE CreateThread(void* /*attributes*/, size_t stackSize, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD creationFlags, DWORD* threadId) {
    // The flag only says how Windows reads `stackSize`; here the size is always the whole stack.
    if (start == nullptr || (creationFlags & ~DWORD{STACK_SIZE_PARAM_IS_A_RESERVATION}) != 0) {
        return nullptr;
    }
    auto thread = std::make_shared<KernelObject>(KernelObject::Kind::Thread, false, false);
    auto run = std::make_unique<ThreadStart>(ThreadStart{thread, start, parameter, NewThreadId()});
    const DWORD id = run->id;

    HANDLE handle;
    {
        std::lock_guard<std::mutex> lock(ObjectLock());
        handle = velto::win32::InsertHandle(std::move(thread));
    }
    if (!StartDetached(stackSize, run.get())) {
        CloseHandle(handle);
        return nullptr;
    }
    run.release();  // RunThread owns it now
    if (threadId != nullptr) *threadId = id;
    return handle;
}

extern "C" BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    if (exitCode == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(ObjectLock());
    std::shared_ptr<KernelObject> thread = velto::win32::FindHandle(handle);
    if (!thread || thread->kind != KernelObject::Kind::Thread) return FALSE;
    *exitCode = thread->exitCode;
    return TRUE;
}

extern "C" DWORD GetCurrentThreadId(void) {
    if (currentThreadId == 0) currentThreadId = NewThreadId();
    return currentThreadId;
}
