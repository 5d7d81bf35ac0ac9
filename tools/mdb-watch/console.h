// The console: whether a standard stream is a terminal, a prompt that does not echo, and
// Ctrl-C. One implementation per platform (console_posix.cpp, console_windows.cpp), chosen by
// the build.
#ifndef MDB_WATCH_CONSOLE_H
#define MDB_WATCH_CONSOLE_H

#include <stdio.h>

#include <string>

namespace mdbwatch {

enum class StandardStream { kInput, kOutput, kError };

bool IsTerminal(StandardStream stream);

// Writes `prompt` to standard error and reads one line from standard input with the echo
// off. False when standard input is not a terminal or nothing could be read.
bool ReadHiddenLine(const std::string& prompt, std::string* line);

// Catches the first Ctrl-C (and, on POSIX, SIGTERM): it only sets the flag below. A second
// one ends the process the platform's way, in case the clean-up itself hangs.
void InstallInterruptHandler();
bool InterruptRequested();

// Reads the environment variable `name` and removes it from the environment, so that it is
// neither inherited by child processes nor readable from outside (the process's initial
// environment, which the system shows, is overwritten). False when it is not set. Call it
// before other threads start: the environment is not safe to change beside them.
bool TakeEnvironmentVariable(const char* name, std::string* value);

// The host's offset from UTC, in seconds east, at a time given as seconds since 1970-01-01
// UTC. False when the host cannot tell.
bool LocalUtcOffset(long long unixSeconds, long* offsetSeconds);

// The width in columns of the terminal `stream` writes to; 0 when it is not a terminal or the
// width is unknown.
size_t TerminalColumnsOf(FILE* stream);

// True when users other than the file's owner may read or change it (on POSIX a permission
// bit of the group or of others; on Windows, whose files are guarded by their access lists,
// never).
bool OthersMayReadFile(const std::string& path);

// Renames the file `from` to `to`, replacing a file `to` at once. False when that fails.
bool ReplaceFileBy(const std::string& from, const std::string& to);

// Makes the console show the UTF-8 text mdb-watch writes.
void PrepareConsoleOutput();

}  // namespace mdbwatch

#endif  // MDB_WATCH_CONSOLE_H
