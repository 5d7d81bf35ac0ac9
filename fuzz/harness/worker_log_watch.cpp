/*
 * Turns the worker's log lines into counts that another thread can wait on. OnLine keeps the lines
 * of DeviceSearch, and Take sorts them by function name and message text, updates the counts under
 * the mutex and wakes the waiters. The texts must match the worker's wording: if a log line
 * changes, its count stops moving and the waits run out.
 */
#include "fuzz/harness/worker_log_watch.h"

#include <stdio.h>
#include <string.h>

#include <velto/log.h>

namespace velto {
namespace fuzz {

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Registered in the body, when the mutex and counts already exist, because a line may arrive at
// once.
WorkerLogWatch::WorkerLogWatch() { VeltoLogAddCallback(&WorkerLogWatch::OnLine, this); }

WorkerLogWatch::~WorkerLogWatch() { VeltoLogRemoveCallback(&WorkerLogWatch::OnLine, this); }

uint64_t WorkerLogWatch::Sends() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sends_;
}

uint64_t WorkerLogWatch::Judged() {
    std::lock_guard<std::mutex> hold(mutex_);
    return judged_;
}

// Returns false after kWait. The condition is tested before sleeping, so a verdict that came
// between reading the count and this call is not lost.
bool WorkerLogWatch::WaitJudgedAbove(uint64_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kWait, [&] { return judged_ > count; });
}

// Compares with the last marker only, so a marker must be awaited before the next one is queued.
bool WorkerLogWatch::WaitForMarker(uint32_t opcode) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kWait, [&] { return lastMarker_ == opcode; });
}

uint64_t WorkerLogWatch::Attached() {
    std::lock_guard<std::mutex> hold(mutex_);
    return attached_;
}

bool WorkerLogWatch::WaitAttachedAbove(uint64_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kWait, [&] { return attached_ > count; });
}

void WorkerLogWatch::OnLine(void* context, const char* className, const char* functionName,
                            const char*, unsigned int, const char* message, const char*) {
    if (strcmp(className, "DeviceSearch") != 0) return;
    static_cast<WorkerLogWatch*>(context)->Take(functionName, message);
}

void WorkerLogWatch::Take(const char* functionName, const char* message) {
    const bool worker = strcmp(functionName, "thread") == 0;
    const bool send = worker && (StartsWith(message, "Sending Request for") ||
                                 StartsWith(message, "Resending request"));
    // A resend is both a verdict on the old reply and a new send, so one such line raises both
    // counts.
    const bool judged =
        (worker && (StartsWith(message, "Resending request") ||
                    StartsWith(message, "Retries exceeded for request"))) ||
        (strcmp(functionName, "ProcessReply") == 0 && StartsWith(message, "Handling reply for"));
    unsigned int marker = 0;
    // An opcode printed as 0x7E570005 passes the mask and is kept whole; an unexpected opcode
    // outside that range is ignored.
    const bool isMarker =
        strcmp(functionName, "ProcessMessage") == 0 &&
        sscanf(message, "Received message for unexpected opcode [0x%8X]", &marker) == 1 &&
        (marker & 0xFFFF0000u) == kMarkerOpcodeBase;
    const bool attached = strcmp(functionName, "AttachMediaDatabaseInt") == 0 &&
                          StartsWith(message, "Calling velto::mdb::MediaDatabase::Notify");
    if (!send && !judged && !isMarker && !attached) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (send) ++sends_;
        if (judged) ++judged_;
        if (isMarker) lastMarker_ = marker;
        if (attached) ++attached_;
    }
    changed_.notify_all();
}

}  // namespace fuzz
}  // namespace velto
