/*
 * Switches the library's log sinks on and, at destruction, off again.
 */
#include "mdb-watch/log_routing.h"

#include <velto/log.h>

namespace mdbwatch {

LogRouting::~LogRouting() {
    if (toStandardError_) VeltoLogToStandardError(0);
    if (toFile_) VeltoLogToFile(nullptr);
}

bool LogRouting::Start(bool toStandardError, const std::string& path, std::string* error) {
    if (!path.empty()) {
        if (!VeltoLogToFile(path.c_str())) {
            *error = "cannot open the log file " + path;
            return false;
        }
        // Set only once the file is open, so that the destructor leaves a sink alone that this
        // object did not start.
        toFile_ = true;
    }
    if (toStandardError) {
        VeltoLogToStandardError(1);
        toStandardError_ = true;
    }
    return true;
}

}  // namespace mdbwatch
