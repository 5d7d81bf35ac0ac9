// Captures the library's log lines for a test, so that the test can assert the exact texts
// the system writes.
//
//     LogCapture capture;
//     ... run the code under test ...
//     EXPECT_TRUE(capture.Contains("DeviceSearch", "thread", "BEGIN"));
//     EXPECT_TRUE(capture.WaitFor("DeviceSearch", "SetState ", "Ready"));
//
// A capture receives every line logged from its construction until its destruction, on any
// thread. Several captures may live at once; each sees every line. All methods are
// thread-safe. Queries take a class and a function name; a null name matches any.
#ifndef VELTO_TESTS_SUPPORT_LOG_CAPTURE_H
#define VELTO_TESTS_SUPPORT_LOG_CAPTURE_H

#include <stddef.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <velto/log.h>

namespace velto {
namespace test {

struct CapturedLine {
    std::string className;
    std::string functionName;
    std::string objectAddress;
    unsigned int level = 0;
    std::string message;
    std::string line;  // the whole line, as the other sinks write it
};

class LogCapture {
public:
    // Waits are bounded so that a missing line fails the test rather than hanging it.
    static constexpr std::chrono::milliseconds kDefaultWait{20000};

    LogCapture() { VeltoLogAddCallback(&LogCapture::OnLine, this); }
    ~LogCapture() { VeltoLogRemoveCallback(&LogCapture::OnLine, this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> Lines() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

    // The lines of one class and function, in the order they were written.
    std::vector<CapturedLine> LinesOf(const char* className, const char* functionName) const {
        std::vector<CapturedLine> found;
        std::lock_guard<std::mutex> hold(mutex_);
        for (const CapturedLine& line : lines_) {
            if (Matches(line, className, functionName)) found.push_back(line);
        }
        return found;
    }

    // The messages of one class and function, in the order they were written.
    std::vector<std::string> Messages(const char* className,
                                      const char* functionName = nullptr) const {
        std::vector<std::string> found;
        for (const CapturedLine& line : LinesOf(className, functionName)) {
            found.push_back(line.message);
        }
        return found;
    }

    // Lines of the class and function whose message is exactly `message`.
    size_t Count(const char* className, const char* functionName, const char* message) const {
        size_t count = 0;
        std::lock_guard<std::mutex> hold(mutex_);
        for (const CapturedLine& line : lines_) {
            if (Matches(line, className, functionName, message)) ++count;
        }
        return count;
    }

    bool Contains(const char* className, const char* functionName, const char* message) const {
        return Count(className, functionName, message) > 0;
    }

    // Whether some line of the class and function has a message containing `part`.
    bool ContainsText(const char* className, const char* functionName, const char* part) const {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const CapturedLine& line : lines_) {
            if (Matches(line, className, functionName) &&
                line.message.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Waits until `count` lines with exactly this message have been captured, at most `bound`.
    bool WaitFor(const char* className, const char* functionName, const char* message,
                 size_t count = 1, std::chrono::milliseconds bound = kDefaultWait) const {
        return WaitUntil(
            [&](const std::vector<CapturedLine>& lines) {
                size_t seen = 0;
                for (const CapturedLine& line : lines) {
                    if (Matches(line, className, functionName, message)) ++seen;
                }
                return seen >= count;
            },
            bound);
    }

    // Waits until `done` holds for the lines captured so far, at most `bound`. `done` runs
    // with the capture's lock held and must not log.
    bool WaitUntil(const std::function<bool(const std::vector<CapturedLine>&)>& done,
                   std::chrono::milliseconds bound = kDefaultWait) const {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, bound, [&] { return done(lines_); });
    }

    void Clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }

private:
    static bool Matches(const CapturedLine& line, const char* className, const char* functionName,
                        const char* message = nullptr) {
        return (!className || line.className == className) &&
               (!functionName || line.functionName == functionName) &&
               (!message || line.message == message);
    }

    static void OnLine(void* context, const char* className, const char* functionName,
                       const char* objectAddress, unsigned int level, const char* message,
                       const char* line) {
        LogCapture* self = static_cast<LogCapture*>(context);
        CapturedLine captured;
        captured.className = className;
        captured.functionName = functionName;
        captured.objectAddress = objectAddress;
        captured.level = level;
        captured.message = message;
        captured.line = line;
        {
            std::lock_guard<std::mutex> hold(self->mutex_);
            self->lines_.push_back(std::move(captured));
        }
        self->changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<CapturedLine> lines_;  // guarded by mutex_
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_SUPPORT_LOG_CAPTURE_H
