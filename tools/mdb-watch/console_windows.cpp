#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "mdb-watch/console.h"

namespace mdbwatch {

namespace {

std::atomic<bool> interrupted(false);

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    // Other events, such as logoff and shutdown, are passed on to the next handler without setting
    // the flag.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // The second one goes on to the default handler, which ends the process.
    if (interrupted.exchange(true)) return FALSE;
    return TRUE;
}

HANDLE HandleOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::kInput:
            return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::kOutput:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::kError:
            return GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

// Turns the echo off for its lifetime.
class EchoOff {
public:
    EchoOff() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
        if (!GetConsoleMode(input_, &saved_)) return;
        // Only the echo bit is cleared; line input stays as it was, so editing with Backspace goes
        // on working and the read still ends at Enter.
        active_ = SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
    ~EchoOff() {
        if (active_) SetConsoleMode(input_, saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    HANDLE input_;
    DWORD saved_ = 0;
    bool active_ = false;
};

}  // namespace

bool IsTerminal(StandardStream stream) {
    DWORD mode = 0;
    HANDLE handle = HandleOf(stream);
    // GetStdHandle gives null when the process has no such stream, and GetConsoleMode fails for
    // files and pipes, so success means a console.
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

bool ReadHiddenLine(const std::string& prompt, std::string* line) {
    if (!IsTerminal(StandardStream::kInput)) return false;
    fputs(prompt.c_str(), stderr);
    fflush(stderr);
    bool gotAny = false;
    {
        // The inner block restores the echo before the line end below is written.
        EchoOff echoOff;
        line->clear();
        for (int c = fgetc(stdin); c != EOF; c = fgetc(stdin)) {
            gotAny = true;
            if (c == '\n' || c == '\r') break;
            if (line->size() < 4096) line->push_back(static_cast<char>(c));
        }
    }
    // With the echo off the user's Enter is not shown, so the cursor is moved to the next line by
    // hand, also when the input ended without one.
    fputs("\n", stderr);
    return gotAny;
}

void InstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() { return interrupted.load(); }

bool TakeEnvironmentVariable(const char* name, std::string* value) {
    char* found = getenv(name);
    if (found == nullptr) return false;
    // Must come before the wipe, which clears the very memory `found` points to.
    value->assign(found);
    // The runtime's copy of the value, then the runtime's and the system's variable.
    for (char* c = found; *c != 0; ++c) *static_cast<volatile char*>(c) = 0;
    // _putenv takes "NAME=" with nothing after it as a request to remove the variable. `found`
    // must not be used after that.
    std::string removal = std::string(name) + "=";
    _putenv(removal.c_str());
    SetEnvironmentVariableA(name, nullptr);
    return true;
}

bool LocalUtcOffset(long long unixSeconds, long* offsetSeconds) {
    __time64_t when = static_cast<__time64_t>(unixSeconds);
    struct tm local = {};
    if (_localtime64_s(&local, &when) != 0) return false;
    // The local calendar time read as if it were UTC, less the time itself.
    __time64_t asUtc = _mkgmtime64(&local);
    // -1 is the failure value. Example one hour east of UTC: `when` 0 is 01:00:00 local time,
    // which read as UTC is 3600, so the offset is 3600 - 0 = 3600.
    if (asUtc == -1) return false;
    *offsetSeconds = static_cast<long>(asUtc - when);
    return true;
}

size_t TerminalColumnsOf(FILE* stream) {
    int descriptor = _fileno(stream);
    if (descriptor < 0) return 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
    // The visible window counts, not the wider scroll buffer. Both edges are inclusive: Left 0 and
    // Right 119 make 120 columns.
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<size_t>(columns) : 0;
}

bool OthersMayReadFile(const std::string& path) {
    (void)path;
    return false;
}

bool ReplaceFileBy(const std::string& from, const std::string& to) {
    // Without the flag the move fails when `to` exists. Copying is not allowed either, so a move
    // to another volume fails.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void PrepareConsoleOutput() {
    // The code page belongs to the console, not to the process, so it is left alone when neither
    // output goes to one.
    if (IsTerminal(StandardStream::kOutput) || IsTerminal(StandardStream::kError)) {
        SetConsoleOutputCP(CP_UTF8);
    }
}

}  // namespace mdbwatch
