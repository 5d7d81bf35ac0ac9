// What the protocol client hands to a callback context, kept for tests to wait on.
#ifndef VELTO_TESTS_SIM_CLIENT_INBOX_H
#define VELTO_TESTS_SIM_CLIENT_INBOX_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "framework/velto_client.h"
#include "sim/opcodes.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace testing {

struct Call {
    VeltoHeader header;
    Bytes payload;
};

// Thread-safe.
class Inbox {
public:
    static void Receive(void* context, VeltoHeader& header, VeltoInputStream& stream) {
        Inbox* inbox = static_cast<Inbox*>(context);
        Call call;
        call.header = header;
        call.payload.resize(static_cast<size_t>(stream.available()));
        if (!call.payload.empty())
            stream.read(call.payload.data(), static_cast<int>(call.payload.size()));
        std::lock_guard<std::mutex> lock(inbox->mutex_);
        inbox->calls_.push_back(call);
        inbox->changed_.notify_all();
    }

    // The call at `index`, waiting for it with a generous bound; false when it never came.
    bool Get(size_t index, Call* call) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30),
                               [&] { return calls_.size() > index; })) {
            return false;
        }
        *call = calls_[index];
        return true;
    }

    // The first call with that opcode.
    bool WaitForOpcode(uint32_t opcode, Call* call) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const Call& c : calls_) {
                if (c.header.opcode == opcode) {
                    *call = c;
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

// Sends a request through a copy of `client` and waits for the reply, the call at `index` of
// `inbox`.
inline Call Send(VeltoClient& client, uint32_t opcode, uint16_t number, Inbox& inbox, size_t index,
                 const Bytes& payload = {}) {
    VeltoOutputStream out;
    if (!payload.empty()) out.write(payload.data(), static_cast<int>(payload.size()));
    VeltoClient copy(client);
    copy.resetRequestState();
    copy.setRequestNumber(number);
    copy.sendRequest(5000, opcode, out, &Inbox::Receive, &inbox);
    Call call;
    EXPECT_TRUE(inbox.Get(index, &call)) << "no reply to " << OpcodeName(opcode);
    return call;
}

}  // namespace testing
}  // namespace sim
}  // namespace velto

#endif  // VELTO_TESTS_SIM_CLIENT_INBOX_H
