#include "mdb-watch/log_routing.h"

#include <velto/log.h>

#include <string.h>

namespace mdbwatch {

LogRouting::~LogRouting() {
    if (callbackAdded_) VeltoLogRemoveCallback(&LogRouting::OnLine, this);
    if (toStandardError_) VeltoLogToStandardError(0);
    if (toFile_) VeltoLogToFile(nullptr);
}

bool LogRouting::Start(bool toStandardError, const std::string& path, std::string* error) {
    if (!path.empty()) {
        if (!VeltoLogToFile(path.c_str())) {
            *error = "cannot open the log file " + path;
            return false;
        }
        toFile_ = true;
    }
    if (toStandardError) {
        VeltoLogToStandardError(1);
        toStandardError_ = true;
    }
    callbackAdded_ = VeltoLogAddCallback(&LogRouting::OnLine, this) != 0;
    return true;
}

std::string LogRouting::LastFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFailure_;
}

std::string LogRouting::FailureOf(const char* className, const char* functionName,
                                  const char* message) {
    if (strcmp(className, "DeviceSearch") != 0) return "";
    if (strcmp(functionName, "CheckReplyStatus") == 0) return message;
    if (strncmp(message, "Retries exceeded", 16) == 0) return message;
    return "";
}

void LogRouting::OnLine(void* context, const char* className, const char* functionName, const char*,
                        unsigned int, const char* message, const char*) {
    std::string failure = FailureOf(className, functionName, message);
    if (failure.empty()) return;
    LogRouting* self = static_cast<LogRouting*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The first failure of a request says why; "Retries exceeded" only adds that it was the
    // last send, so it does not replace a more telling reason.
    bool retries = strncmp(message, "Retries exceeded", 16) == 0;
    if (retries && !self->lastFailure_.empty()) {
        if (self->lastFailure_.find("Retries exceeded") == std::string::npos) {
            self->lastFailure_ += " (" + failure + ")";
        }
    } else {
        self->lastFailure_ = failure;
    }
}

}  // namespace mdbwatch
