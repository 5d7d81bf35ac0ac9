// The sinks that the host's settings (<velto/log.h>) install, and the delivery of a line to
// all of them.
//
// Thread-safe: one lock orders delivery and every change of the settings, so each sink sees
// whole lines in one order, and a removed callback is never called after its removal returns.
#ifndef VELTO_PLATFORM_QUARL_LOG_SINKS_H
#define VELTO_PLATFORM_QUARL_LOG_SINKS_H

namespace quarl {

// One line with its fields; every text is non-null.
struct LogRecord {
    const char* className;
    const char* functionName;
    const char* objectAddress;
    unsigned int level;
    const char* message;
    const char* line;
};

// Whether any sink is installed; a line nobody receives need not be formatted.
bool AnySinkInstalled();

// Hands the line to every installed sink. A line logged from inside a sink on the same thread
// is dropped, so that a callback that logs cannot deadlock or recurse.
void Deliver(const LogRecord& record);

}  // namespace quarl

#endif  // VELTO_PLATFORM_QUARL_LOG_SINKS_H
