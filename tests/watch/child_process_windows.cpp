/*
 * Starts the child with CreateProcessA, its input from NUL and its output and error into two
 * pipes. Two threads read the pipes and a third waits for the process, reporting through Append,
 * ReaderDone and Exited. The process handle stays open until platform_ is destroyed, which comes
 * after the destructor has joined the threads that use it. Interrupting and reading the
 * environment are not offered here, and both calls just return false.
 */
#include <windows.h>

#include <ctype.h>
#include <string.h>

#include "watch/child_process.h"

namespace watchtest {

struct ChildProcess::Platform {
    std::mutex mutex;
    HANDLE process = nullptr;
    // Tells Kill that there is nothing left to terminate. The handle itself stays valid after the
    // exit.
    bool exited = false;  // guarded by mutex

    ~Platform() {
        if (process != nullptr) CloseHandle(process);
    }
};

namespace {

// Paths from the build are Unix paths when the tests run under Wine, whose drive Z: is /.
std::string WindowsPath(const std::string& path) {
    // "/tmp/a" becomes "Z:\tmp\a". Paths that don't begin with a slash, and empty ones, are
    // returned unchanged.
    if (path.empty() || path[0] != '/') return path;
    std::string converted = "Z:" + path;
    for (char& c : converted) {
        if (c == '/') c = '\\';
    }
    return converted;
}

// Quoting as the C runtime parses a command line.
std::string Quote(const std::string& arg) {
    // An empty argument has to be quoted, or it would vanish from the command line. Backslashes
    // alone need no quoting, since they are special only before a quote.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    // Backslashes are held back and counted until the next character shows whether they need
    // doubling.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the held backslashes and adds one to escape the quote: one backslash before
            // a quote becomes three.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows, so trailing backslashes are doubled too. Otherwise the last one
    // would escape that quote and the argument would run on into the next.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

// Windows ignores case in variable names, so an extra "PATH" must replace an inherited "Path". The
// casts keep negative char values away from toupper, which is undefined for them.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (toupper(static_cast<unsigned char>(a[i])) !=
            toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string EnvironmentBlock(const Environment& extra) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    // The strings lie one after another, each ended by a zero, and an empty one ends the list.
    for (const char* entry = strings; entry != nullptr && *entry != '\0';
         entry += strlen(entry) + 1) {
        std::string text = entry;
        // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose names
        // begin with an equals sign. That one gets the name "=C:" instead of an empty one.
        std::string name = text.substr(0, text.find('=', 1));
        bool replaced = false;
        for (const auto& pair : extra) replaced = replaced || SameName(pair.first, name);
        if (!replaced) block += text + '\0';
    }
    if (strings != nullptr) FreeEnvironmentStringsA(strings);
    for (const auto& pair : extra) block += pair.first + "=" + pair.second + '\0';
    // The extra zero after the last entry marks the end of the block.
    block += '\0';
    return block;
}

}  // namespace

ChildProcess::ChildProcess() : platform_(new Platform) {}

ChildProcess::~ChildProcess() {
    Kill();
    for (std::thread& thread : threads_) thread.join();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const Environment& environment, std::string* error) {
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        *error = "CreatePipe failed";
        return false;
    }
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        *error = "CreatePipe failed";
        return false;
    }
    // Both ends were created inheritable. The read ends are taken back, so that the child receives
    // only the write ends.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);

    std::string path = WindowsPath(program);
    std::string commandLine = Quote(path);
    for (const std::string& arg : args) commandLine += " " + Quote(arg);
    // CreateProcessA takes the command line as a writable buffer, so it gets its own copy with a
    // terminator.
    std::vector<char> commandBuffer(commandLine.begin(), commandLine.end());
    commandBuffer.push_back('\0');
    std::string block = EnvironmentBlock(environment);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info = {};
    // Handle inheritance (TRUE) is needed for the three standard handles to be valid in the child.
    BOOL started = CreateProcessA(path.c_str(), commandBuffer.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW, &block[0], nullptr, &startup, &info);
    // With the parent's write ends closed, ReadFile fails once the child's are closed too, and
    // that ends the reader loops.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        *error = "cannot start " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    CloseHandle(info.hThread);
    platform_->process = info.hProcess;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the readers start, as each one lowers it when it ends.
        openReaders_ = 2;
    }
    auto reader = [this](HANDLE pipe, bool isError) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            Append(isError, buffer, got);
        }
        CloseHandle(pipe);
        ReaderDone();
    };
    threads_.emplace_back(reader, outRead, false);
    threads_.emplace_back(reader, errRead, true);
    HANDLE process = info.hProcess;
    threads_.emplace_back([this, process] {
        // Waits without the platform mutex, so that Kill can still terminate a running child.
        WaitForSingleObject(process, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        {
            std::lock_guard<std::mutex> lock(platform_->mutex);
            platform_->exited = true;
        }
        // The code is unsigned in Windows, so a crash code such as 0xC0000005 arrives as the
        // negative number -1073741819.
        Exited(static_cast<int>(code));
    });
    return true;
}

bool ChildProcess::Interrupt() { return false; }

void ChildProcess::Kill() {
    std::lock_guard<std::mutex> lock(platform_->mutex);
    if (platform_->process != nullptr && !platform_->exited) {
        // A child killed here reports exit code 1, where the POSIX version reports 137.
        TerminateProcess(platform_->process, 1);
    }
}

bool ChildProcess::ReadEnvironment(std::string*) { return false; }

// Matches Interrupt above, so that a test can ask first and leave out the steps that need it.
bool ChildProcess::CanInterrupt() { return false; }

}  // namespace watchtest
