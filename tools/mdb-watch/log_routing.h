// Where the library's log lines go (-v, --log FILE). Why a device failed comes from the
// library's failure reasons (MediaDatabase::GetFailureReason), never from its log lines.
//
// Threading: the main thread.
#ifndef MDB_WATCH_LOG_ROUTING_H
#define MDB_WATCH_LOG_ROUTING_H

#include <string>

namespace mdbwatch {

class LogRouting {
public:
    LogRouting() = default;
    // Stops the sinks it started.
    ~LogRouting();
    LogRouting(const LogRouting&) = delete;
    LogRouting& operator=(const LogRouting&) = delete;

    // Starts the sinks asked for. False with `error` set when the log file cannot be opened.
    bool Start(bool toStandardError, const std::string& path, std::string* error);

private:
    bool toStandardError_ = false;
    bool toFile_ = false;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_LOG_ROUTING_H
