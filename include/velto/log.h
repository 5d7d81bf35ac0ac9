/* Where the library's log lines go.
 *
 * Every line the library writes carries a UTC timestamp, the writing thread's id, the logging
 * class, the function (or step) name, the logging object's address, a level and the message:
 *
 * 2024-05-06 07:08:09.123 [T 1234] DeviceSearch::thread (0804A2C0) L3: BEGIN
 *
 * By default the lines go nowhere; the host chooses any mix of the sinks below. The settings
 * may be changed from any thread at any time, also while other threads log. Sinks are called
 * one line at a time, in the order the lines were written.
 *
 * The functions have C linkage, so that hosts built with any compiler can reach them. */
#ifndef VELTO_LOG_H
#define VELTO_LOG_H

#include <velto/mdb/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one line: its fields (never null; `message` is the formatted message alone) and
 * the complete line as the other sinks write it, without a line end. The texts are valid
 * only during the call. The callback runs on the logging thread, with the logger's lock held,
 * and should return promptly; lines it logs are dropped and settings it changes from inside
 * the call are ignored, so that it can neither recurse nor deadlock. Logging never throws: a
 * line that cannot be built, or that a callback throws on, is dropped. */
typedef void(VELTOMDB_CALL* VeltoLogCallback)(void* context, const char* className,
                                              const char* functionName, const char* objectAddress,
                                              unsigned int level, const char* message,
                                              const char* line);

/* Writes every line to the standard error stream when `enable` is non-zero; stops otherwise. */
VELTOMDB_API void VELTOMDB_CALL VeltoLogToStandardError(int enable);

/* Appends every line to the file at `path` (created when missing) and closes the file used
 * before. A null or empty path closes the file and stops this sink. Returns non-zero when
 * the sink is in the state asked for; zero when the file could not be opened (the sink is
 * then stopped). */
VELTOMDB_API int VELTOMDB_CALL VeltoLogToFile(const char* path);

/* Adds `callback` with its `context`; the same pair is added once only. Returns non-zero when
 * the pair is installed. */
VELTOMDB_API int VELTOMDB_CALL VeltoLogAddCallback(VeltoLogCallback callback, void* context);

/* Removes the pair. When this returns, the callback is not running for the pair and is never
 * called for it again. */
VELTOMDB_API void VELTOMDB_CALL VeltoLogRemoveCallback(VeltoLogCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_LOG_H */
