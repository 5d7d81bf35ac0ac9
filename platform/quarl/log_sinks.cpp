/*
 * Keeps the host's log settings in one process-wide object and hands each log line to standard
 * error, a file and the registered callbacks, in that order. The settings functions and Deliver
 * take the same mutex, and each settings function ends by refreshing an atomic flag, which
 * AnySinkInstalled reads without the lock. A per-thread mark is set while a thread delivers; calls
 * that thread makes back into Deliver or the settings return at once instead of locking the mutex
 * again.
 */
#include "platform/quarl/log_sinks.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <velto/log.h>

namespace quarl {
namespace {

struct Sinks {
    std::mutex mutex;
    bool standardError = false;                                 // guarded by mutex
    FILE* file = nullptr;                                       // guarded by mutex
    std::vector<std::pair<VeltoLogCallback, void*>> callbacks;  // guarded by mutex
    std::atomic<bool> anyInstalled{false};

    // Called with mutex held.
    void Refresh() {
        // Every change to the three fields above must be followed by this call before the mutex is
        // released, or AnySinkInstalled keeps answering for the old settings.
        anyInstalled.store(standardError || file || !callbacks.empty(), std::memory_order_release);
    }
};

// Never destroyed: objects destroyed at unload (the object table's report) still log.
Sinks& TheSinks() {
    static Sinks* sinks = new Sinks;
    return *sinks;
}

// Set while this thread is inside the sinks.
thread_local bool insideSinks = false;

// Scope guard for the mark, so that it is also cleared when a callback leaves by an exception.
class InsideSinks {
public:
    InsideSinks() { insideSinks = true; }
    ~InsideSinks() { insideSinks = false; }
    InsideSinks(const InsideSinks&) = delete;
    InsideSinks& operator=(const InsideSinks&) = delete;
};

void WriteLine(FILE* stream, const char* line) {
    fputs(line, stream);
    fputc('\n', stream);
    fflush(stream);
}

}  // namespace

bool AnySinkInstalled() { return TheSinks().anyInstalled.load(std::memory_order_acquire); }

void Deliver(const LogRecord& record) {
    // Tested before the lock is taken: std::mutex is not recursive, so a second lock on this
    // thread would never return.
    if (insideSinks) return;
    Sinks& sinks = TheSinks();
    std::lock_guard<std::mutex> hold(sinks.mutex);
    InsideSinks inside;
    if (sinks.standardError) WriteLine(stderr, record.line);
    if (sinks.file) WriteLine(sinks.file, record.line);
    for (const auto& callback : sinks.callbacks) {
        callback.first(callback.second, record.className, record.functionName, record.objectAddress,
                       record.level, record.message, record.line);
    }
}

}  // namespace quarl

using quarl::TheSinks;

void VeltoLogToStandardError(int enable) {
    if (quarl::insideSinks) return;
    quarl::Sinks& sinks = TheSinks();
    std::lock_guard<std::mutex> hold(sinks.mutex);
    sinks.standardError = enable != 0;
    sinks.Refresh();
}

// The current file is closed first, so it is gone even if the new one cannot be opened (result 0).
// A null or empty path only closes it and gives 1.
int VeltoLogToFile(const char* path) {
    if (quarl::insideSinks) return 0;
    quarl::Sinks& sinks = TheSinks();
    std::lock_guard<std::mutex> hold(sinks.mutex);
    if (sinks.file) {
        fclose(sinks.file);
        sinks.file = nullptr;
    }
    bool done = true;
    if (path && *path) {
        sinks.file = fopen(path, "a");
        done = sinks.file != nullptr;
    }
    sinks.Refresh();
    return done ? 1 : 0;
}

int VeltoLogAddCallback(VeltoLogCallback callback, void* context) {
    if (!callback || quarl::insideSinks) return 0;
    quarl::Sinks& sinks = TheSinks();
    std::lock_guard<std::mutex> hold(sinks.mutex);
    const auto entry = std::make_pair(callback, context);
    // The same function with another context is a separate entry; an exact duplicate is kept once
    // and still reports 1.
    if (std::find(sinks.callbacks.begin(), sinks.callbacks.end(), entry) == sinks.callbacks.end()) {
        sinks.callbacks.push_back(entry);
    }
    sinks.Refresh();
    return 1;
}

void VeltoLogRemoveCallback(VeltoLogCallback callback, void* context) {
    if (quarl::insideSinks) return;
    quarl::Sinks& sinks = TheSinks();
    std::lock_guard<std::mutex> hold(sinks.mutex);
    const auto entry = std::make_pair(callback, context);
    sinks.callbacks.erase(std::remove(sinks.callbacks.begin(), sinks.callbacks.end(), entry),
                          sinks.callbacks.end());
    sinks.Refresh();
}
