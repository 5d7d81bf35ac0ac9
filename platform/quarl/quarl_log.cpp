#include "framework/quarl_log.h"

#include <stdarg.h>

#include <string>

#include "platform/platform.h"
#include "platform/quarl/log_line.h"
#include "platform/quarl/log_sinks.h"

namespace {
const char* OrEmpty(const char* text) { return text ? text : ""; }
}  // namespace

Quarl_Log* Quarl_Log::GetInstancePtr() {
    // Never destroyed, so that static objects may still log while the library unloads.
    static Quarl_Log* instance = new Quarl_Log;
    return instance;
}

void Quarl_Log::LogMessageEx(const char* className, const char* functionName,
                             const char* objectAddress, unsigned int level, const char* format,
                             ...) noexcept {
    if (!quarl::AnySinkInstalled()) return;

    va_list args;
    va_start(args, format);
    try {
        const std::string message = quarl::FormatLogMessage(format, args);
        const std::string line = quarl::FormatLine(
            quarl::CurrentUtcTime(), static_cast<unsigned long>(GetCurrentThreadId()), className,
            functionName, objectAddress, level, message.c_str());
        const quarl::LogRecord record = {OrEmpty(className),     OrEmpty(functionName),
                                         OrEmpty(objectAddress), level,
                                         message.c_str(),        line.c_str()};
        quarl::Deliver(record);
    } catch (...) {
        // Dropped: the caller may be handling the very failure that keeps the line from being
        // written.
    }
    va_end(args);
}
