// Where the library's log lines go (-v, --log FILE), and the reason of a failure read from
// them: the worker logs why it judged a reply as failed ("Timed out waiting for response
// from device.", "Received error from device 0x03", ...), which is what an operator needs to
// see when the device ends in an error.
//
// Threading: the log callback runs on the library's threads; the rest on the main thread.
#ifndef MDB_WATCH_LOG_ROUTING_H
#define MDB_WATCH_LOG_ROUTING_H

#include <mutex>
#include <string>

namespace mdbwatch {

class LogRouting {
public:
    LogRouting() = default;
    // Removes the callback and stops the sinks it started.
    ~LogRouting();
    LogRouting(const LogRouting&) = delete;
    LogRouting& operator=(const LogRouting&) = delete;

    // Starts the sinks asked for and the capture of failure reasons. False with `error` set
    // when the log file cannot be opened.
    bool Start(bool toStandardError, const std::string& path, std::string* error);

    // The message of the last reply the worker judged as failed; "" when none.
    std::string LastFailure();

    // The reason a log line gives for a failed reply, or "" when it gives none.
    static std::string FailureOf(const char* className, const char* functionName,
                                 const char* message);

private:
    static void OnLine(void* context, const char* className, const char* functionName,
                       const char* objectAddress, unsigned int level, const char* message,
                       const char* line);

    bool callbackAdded_ = false;
    bool toStandardError_ = false;
    bool toFile_ = false;
    std::mutex mutex_;
    std::string lastFailure_;  // guarded by mutex_
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_LOG_ROUTING_H
