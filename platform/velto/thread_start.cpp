// Thread starts of the protocol client.
#include "platform/velto/thread_start.h"

#include <mutex>
#include <system_error>

namespace velto {
namespace client {

namespace {

std::mutex g_mutex;
int g_passingStarts = 0;  // guarded by g_mutex
int g_failingStarts = 0;  // guarded by g_mutex

// Whether the switch makes this start fail.
bool TakeFailure() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_failingStarts == 0) return false;
    if (g_passingStarts > 0) {
        --g_passingStarts;
        return false;
    }
    --g_failingStarts;
    return true;
}

}  // namespace

std::thread StartThread(std::function<void()> body) {
    if (TakeFailure()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused");
    }
    return std::thread(std::move(body));
}

void FailNextThreadStarts(int count, int after) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failingStarts = count > 0 ? count : 0;
    g_passingStarts = after > 0 ? after : 0;
}

}  // namespace client
}  // namespace velto
