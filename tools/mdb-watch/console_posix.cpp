#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "mdb-watch/console.h"

namespace mdbwatch {

namespace {

std::atomic<bool> interrupted(false);

void OnInterrupt(int) { interrupted.store(true); }

int DescriptorOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::kInput:
            return STDIN_FILENO;
        case StandardStream::kOutput:
            return STDOUT_FILENO;
        case StandardStream::kError:
            return STDERR_FILENO;
    }
    return STDERR_FILENO;
}

// Turns the echo off for its lifetime.
class EchoOff {
public:
    EchoOff() {
        // Without saved settings there is nothing to put back, so active_ stays false and the
        // destructor leaves the terminal alone.
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still shows the line end the user types, so the next output starts on a fresh
        // line although the echo is off.
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

bool IsTerminal(StandardStream stream) { return isatty(DescriptorOf(stream)) == 1; }

bool ReadHiddenLine(const std::string& prompt, std::string* line) {
    if (!IsTerminal(StandardStream::kInput)) return false;
    fputs(prompt.c_str(), stderr);
    fflush(stderr);
    EchoOff echoOff;
    line->clear();
    bool gotAny = false;
    for (int c = fgetc(stdin); c != EOF; c = fgetc(stdin)) {
        // Set before the line-end test, so a bare Enter returns true with an empty line; only an
        // end of input before any character returns false.
        gotAny = true;
        if (c == '\n' || c == '\r') break;
        // Bytes past 4096 are read and dropped, not left for the next reader of standard input.
        if (line->size() < 4096) line->push_back(static_cast<char>(c));
    }
    return gotAny;
}

void InstallInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The second signal meets the default action and ends the process.
    action.sa_flags = SA_RESETHAND;
    // SA_RESETHAND works per signal: after a SIGINT, the first SIGTERM still only sets the flag.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return interrupted.load(); }

bool TakeEnvironmentVariable(const char* name, std::string* value) {
    char* found = getenv(name);
    if (found == nullptr) return false;
    // Copied before the wipe below, since `found` points into the environment itself.
    value->assign(found);
    // The value of a variable the process started with lies in the memory that
    // /proc/PID/environ shows; unsetenv only drops the pointer to it.
    for (char* c = found; *c != 0; ++c) *static_cast<volatile char*>(c) = 0;
    unsetenv(name);
    return true;
}

bool LocalUtcOffset(long long unixSeconds, long* offsetSeconds) {
    time_t when = static_cast<time_t>(unixSeconds);
    // Where time_t is narrower than long long the cast changes large values; comparing back
    // catches that.
    if (static_cast<long long>(when) != unixSeconds) return false;
    struct tm local = {};
    if (localtime_r(&when, &local) == nullptr) return false;
    *offsetSeconds = local.tm_gmtoff;
    return true;
}

size_t TerminalColumnsOf(FILE* stream) {
    int descriptor = fileno(stream);
    if (descriptor < 0 || isatty(descriptor) != 1) return 0;
    struct winsize size = {};
    if (ioctl(descriptor, TIOCGWINSZ, &size) != 0) return 0;
    // A terminal that does not know its size reports 0 columns, which already means unknown to the
    // caller.
    return size.ws_col;
}

bool OthersMayReadFile(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    return (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

bool ReplaceFileBy(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

void PrepareConsoleOutput() {}

}  // namespace mdbwatch
