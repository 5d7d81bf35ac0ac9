#include <cstdint>
#include <unordered_map>

#include "kernel_object.h"

namespace velto::win32 {

namespace {

// Handle values are multiples of 4, as Win32's are, and never come back once closed.
class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<KernelObject> object) {
        do {
            next_ += 4;
        } while (next_ == 0 || objects_.count(next_) != 0);
        objects_.emplace(next_, std::move(object));
        return reinterpret_cast<HANDLE>(next_);
    }

    std::shared_ptr<KernelObject> Find(HANDLE handle) const {
        auto found = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return found == objects_.end() ? nullptr : found->second;
    }

    bool Erase(HANDLE handle) { return objects_.erase(reinterpret_cast<uintptr_t>(handle)) != 0; }

private:
    uintptr_t next_ = 0x100;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects_;
};

HandleTable& Table() {
    static HandleTable* const table = new HandleTable;
    return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    return Table().Insert(std::move(object));
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) { return Table().Find(handle); }

bool EraseHandle(HANDLE handle) { return Table().Erase(handle); }

}  // namespace velto::win32

using velto::win32::ObjectLock;

// The object itself goes with its last reference: a waiter or a running thread may hold one.
extern "C" BOOL CloseHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(ObjectLock());
    return velto::win32::EraseHandle(handle) ? TRUE : FALSE;
}
