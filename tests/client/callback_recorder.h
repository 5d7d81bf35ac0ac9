// Records the calls the protocol client makes into a callback context, for tests to wait on.
//
//     CallbackRecorder replies;
//     client.sendRequest(100, opcode, payload, &CallbackRecorder::Record, &replies);
//     ASSERT_TRUE(replies.WaitForCount(1));
//     EXPECT_EQ(replies.At(0).header.clientError, 0u);
//
// Thread-safe. An optional hook runs inside the callback, on the client's thread.
#ifndef VELTO_TESTS_CLIENT_CALLBACK_RECORDER_H
#define VELTO_TESTS_CLIENT_CALLBACK_RECORDER_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/velto_client.h"

namespace velto {
namespace test {

// Turns the client's asynchronous callbacks into a list that a test can wait on and read. The
// client calls the static entry point with the recorder as its context; the header, payload and
// thread id are copied into a RecordedCall, the hook runs, and then the call is appended and
// waiters are woken. One mutex guards both the list and the hook. The recorder must outlive every
// request or subscription that still names it as context.
struct RecordedCall {
    VeltoHeader header;
    std::vector<uint8_t> payload;
    std::thread::id thread;
};

class CallbackRecorder {
public:
    typedef std::function<void(const RecordedCall&)> Hook;

    static void Record(void* context, VeltoHeader& header, VeltoInputStream& stream) {
        static_cast<CallbackRecorder*>(context)->add(header, stream);
    }

    void SetHook(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

    // Counts calls since construction, so a call that arrived before the wait is not missed.
    // Returns false when the time runs out first.
    bool WaitForCount(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return calls_.size() >= count; });
    }

    // Waits for a call whose opcode is `opcode`.
    bool WaitForOpcode(uint32_t opcode, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const RecordedCall& call : calls_) {
                if (call.header.opcode == opcode) return true;
            }
            return false;
        });
    }

    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }

    // Returns a copy, because a reference could dangle once a later call makes the vector grow. An
    // index past the end throws std::out_of_range.
    RecordedCall At(size_t index) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.at(index);
    }

    std::vector<uint32_t> Opcodes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint32_t> opcodes;
        for (const RecordedCall& call : calls_) opcodes.push_back(call.header.opcode);
        return opcodes;
    }

private:
    void add(const VeltoHeader& header, VeltoInputStream& stream) {
        RecordedCall call;
        call.header = header;
        call.payload.resize(static_cast<size_t>(stream.available()));
        if (!call.payload.empty()) {
            stream.read(call.payload.data(), static_cast<int>(call.payload.size()));
        }
        call.thread = std::this_thread::get_id();
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The hook is copied out and run without the lock, so that it may block or use this
            // recorder's own methods without deadlocking.
            hook = hook_;
        }
        if (hook) hook(call);
        std::lock_guard<std::mutex> lock(mutex_);
        // Appending after the hook means that a successful WaitForCount also tells the test that
        // the hook has finished for that call.
        calls_.push_back(std::move(call));
        // Notifying under the lock keeps a waiter from returning, and perhaps destroying the
        // recorder, while changed_ is still in use.
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedCall> calls_;
    Hook hook_;
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_CLIENT_CALLBACK_RECORDER_H
