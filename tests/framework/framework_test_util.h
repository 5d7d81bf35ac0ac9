// Small helpers shared by the framework tests.
#ifndef VELTO_TESTS_FRAMEWORK_FRAMEWORK_TEST_UTIL_H
#define VELTO_TESTS_FRAMEWORK_FRAMEWORK_TEST_UTIL_H

#include <stdint.h>

#include <vector>

#include "framework/velto_streams.h"
#include "platform/platform.h"

namespace velto {
namespace framework_test {

// A generous bound for waits on other threads; reaching it fails the test.
constexpr DWORD kWaitMs = 20000;

// An unnamed manual-reset event, closed with the object.
class Event {
public:
    Event() : handle_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    HANDLE handle() const { return handle_; }
    bool IsSet() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }
    bool Wait() const { return WaitForSingleObject(handle_, kWaitMs) == WAIT_OBJECT_0; }
    void Reset() { ResetEvent(handle_); }

private:
    HANDLE handle_;
};

// The bytes of `stream` not read yet; reads them.
inline std::vector<uint8_t> Unread(VeltoInputStream& stream) {
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.available()));
    if (!bytes.empty()) stream.read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

inline void Fill(VeltoInputStream& stream, const std::vector<uint8_t>& bytes) {
    stream.assign(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace framework_test
}  // namespace velto

#endif  // VELTO_TESTS_FRAMEWORK_FRAMEWORK_TEST_UTIL_H
