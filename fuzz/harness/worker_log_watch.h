// Follows the device worker through its log lines, so that a fuzz fixture can tell when the
// worker has judged a reply, how many requests it has sent and when it has drained its events.
//
// Only one worker may run while a watch is installed: the lines are not told apart by object.
// Thread-safe: the worker's thread writes the lines, the fuzzer's thread waits.
#ifndef VELTO_FUZZ_HARNESS_WORKER_LOG_WATCH_H
#define VELTO_FUZZ_HARNESS_WORKER_LOG_WATCH_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velto {
namespace fuzz {

// Device messages with these opcodes are markers: the worker drops them with a log line.
constexpr uint32_t kMarkerOpcodeBase = 0x7E570000;

class WorkerLogWatch {
public:
    // Long enough for a loaded machine under the sanitizers, short of libFuzzer's time-out.
    static constexpr std::chrono::milliseconds kWait{15000};

    WorkerLogWatch();
    ~WorkerLogWatch();
    WorkerLogWatch(const WorkerLogWatch&) = delete;
    WorkerLogWatch& operator=(const WorkerLogWatch&) = delete;

    // Sends and resends so far.
    uint64_t Sends();
    // Replies judged so far: handled, resent or given up.
    uint64_t Judged();
    bool WaitJudgedAbove(uint64_t count);
    // Waits until the worker has dropped the marker message `opcode`.
    bool WaitForMarker(uint32_t opcode);
    // Attachments the worker has activated so far.
    uint64_t Attached();
    bool WaitAttachedAbove(uint64_t count);

private:
    static void OnLine(void* context, const char* className, const char* functionName,
                       const char* objectAddress, unsigned int level, const char* message,
                       const char* line);
    void Take(const char* functionName, const char* message);

    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t sends_ = 0;       // guarded by mutex_
    uint64_t judged_ = 0;      // guarded by mutex_
    uint32_t lastMarker_ = 0;  // guarded by mutex_
    uint64_t attached_ = 0;    // guarded by mutex_
};

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_WORKER_LOG_WATCH_H
