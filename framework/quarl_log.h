// The process-wide logger through which every log line of the library is written.
//
// Thread-safe: any thread may log at any time. Where the lines go is set by the host through
// the exported settings in <velto/log.h>; by default they go nowhere.
#ifndef VELTO_FRAMEWORK_QUARL_LOG_H
#define VELTO_FRAMEWORK_QUARL_LOG_H

class Quarl_Log {
public:
    static Quarl_Log* GetInstancePtr();

    // Writes one line: the class, function and object address texts, the level and the
    // message formatted printf-style from `format`. Never throws, so that any code may log,
    // a catch handler or a destructor included: a line that cannot be built (an allocation
    // that fails) or that a sink throws on is dropped.
    void LogMessageEx(const char* className, const char* functionName, const char* objectAddress,
                      unsigned int level, const char* format, ...) noexcept
#if defined(__GNUC__)
        __attribute__((format(printf, 6, 7)))
#endif
        ;

private:
    Quarl_Log() = default;
};

#endif  // VELTO_FRAMEWORK_QUARL_LOG_H
