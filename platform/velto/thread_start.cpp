// Thread starts of the protocol client.
#include "platform/velto/thread_start.h"

#include <atomic>
#include <system_error>

namespace velto {
namespace client {

namespace {

std::atomic<int> g_failingStarts{0};

// Takes one failure off the switch if any is left.
bool TakeFailure() {
    int left = g_failingStarts.load();
    while (left > 0) {
        if (g_failingStarts.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

}  // namespace

std::thread StartThread(std::function<void()> body) {
    if (TakeFailure()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused");
    }
    return std::thread(std::move(body));
}

void FailNextThreadStarts(int count) { g_failingStarts.store(count > 0 ? count : 0); }

}  // namespace client
}  // namespace velto
