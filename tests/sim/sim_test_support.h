// Helpers of the simulator tests: byte fixtures written by hand, and a device session that
// records what a device sends.
#ifndef VELTO_TESTS_SIM_SIM_TEST_SUPPORT_H
#define VELTO_TESTS_SIM_SIM_TEST_SUPPORT_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/velto/device_endpoint.h"

namespace velto {
namespace sim {
namespace testing {

typedef std::vector<uint8_t> Bytes;

// "01 0a FF" -> {0x01, 0x0A, 0xFF}; blanks and line breaks are ignored.
inline Bytes Hex(const std::string& text) {
    Bytes bytes;
    // Holds the first digit of a pair, or -1 when no digit is pending.
    int high = -1;
    for (char c : text) {
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        // Anything that is not a hex digit is skipped, even between the two digits of a byte, so
        // "0 1" also gives 01. A prefix does not work: "0x0A" reads as the digits 0, 0, A.
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    // A digit left without a partner is not written out.
    return bytes;
}

// Low byte first: 0x01020304 becomes 04 03 02 01.
inline Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

// The text's bytes and a zero byte.
inline Bytes Str(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Copies every byte, zeros included, so Text(Str("ab")) has length 3.
inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct SentMessage {
    uint32_t opcode = 0;
    uint16_t number = 0;
    Bytes payload;
};

// A session that keeps what the device sends it. Thread-safe.
class FakeSession : public server::DeviceSession {
public:
    void reply(const server::DeviceReply& reply) override {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back(reply);
        order_.push_back('r');
        changed_.notify_all();
    }
    void sendMessage(uint32_t opcode, uint16_t number, const Bytes& payload) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(SentMessage{opcode, number, payload});
        order_.push_back('m');
        changed_.notify_all();
    }
    void close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        changed_.notify_all();
    }
    void sendRawBytes(const Bytes& bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_.push_back(bytes);
        changed_.notify_all();
    }
    bool isOpen() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }
    std::string user() const override { return ""; }

    std::vector<server::DeviceReply> Replies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }
    std::vector<SentMessage> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    // What was sent, in order: 'r' for a reply, 'm' for a message ("mr": a message, then a reply).
    std::string Order() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }
    std::vector<Bytes> Raw() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return raw_;
    }
    // Waits, with a generous bound, until at least `count` replies have arrived.
    bool WaitForReplies(size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return replies_.size() >= count; });
    }
    bool WaitForMessages(size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return messages_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<server::DeviceReply> replies_;
    std::vector<SentMessage> messages_;
    std::vector<Bytes> raw_;
    std::string order_;
    bool open_ = true;
};

}  // namespace testing
}  // namespace sim
}  // namespace velto

#endif  // VELTO_TESTS_SIM_SIM_TEST_SUPPORT_H
