/*
 * Starts the child with posix_spawn, its input from /dev/null and its output and error into two
 * pipes. One thread reads each pipe and a third waits for the exit, and they report through
 * Append, ReaderDone and Exited. The platform mutex ties the pid to its reaped flag, so that
 * signals go only to a child not yet reaped. It is never held together with mutex_.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "watch/child_process.h"

extern char** environ;

namespace watchtest {

struct ChildProcess::Platform {
    std::mutex mutex;
    pid_t pid = -1;
    bool reaped = false;  // guarded by mutex; a reaped pid may belong to another process
};

namespace {

// Drops inherited entries whose name is in extra, then appends the extra ones: LANG=C with an
// extra LANG=de leaves only LANG=de. Names must match exactly, case included.
std::vector<std::string> MergedEnvironment(const Environment& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& pair : extra) replaced = replaced || pair.first == name;
        if (!replaced) merged.push_back(text);
    }
    for (const auto& pair : extra) merged.push_back(pair.first + "=" + pair.second);
    return merged;
}

// The pointers lead into the strings themselves, so texts must stay alive and unchanged while they
// are used. The null at the end marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess() : platform_(new Platform) {}

ChildProcess::~ChildProcess() {
    // Ends the child first, since the joins below would otherwise last as long as it runs.
    Kill();
    for (std::thread& thread : threads_) thread.join();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const Environment& environment, std::string* error) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the pipe ends out of other programs started meanwhile, where a stray write
    // end would keep the reader from seeing the end. The copies made by dup2 as 1 and 2 lose the
    // flag and reach the child.
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        *error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = MergedEnvironment(environment);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);
    pid_t pid = -1;
    // Returns the error number instead of setting errno, hence strerror(result) below. The program
    // is taken as a path and not looked up in PATH.
    int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                             envpPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must go, or read would never report the end of the output.
    close(out[1]);
    close(err[1]);
    if (result != 0) {
        close(out[0]);
        close(err[0]);
        *error = "cannot start " + program + ": " + strerror(result);
        return false;
    }
    platform_->pid = pid;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the threads start, because each reader counts it down once when it ends.
        openReaders_ = 2;
    }
    auto reader = [this](int fd, bool isError) {
        char buffer[4096];
        while (true) {
            // A result of 0 means that every write end is closed. Interrupted reads are repeated,
            // and other errors end the reader like the end of the output.
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                Append(isError, buffer, static_cast<size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        close(fd);
        ReaderDone();
    };
    threads_.emplace_back(reader, out[0], false);
    threads_.emplace_back(reader, err[0], true);
    threads_.emplace_back([this, pid] {
        // Waits without reaping, so that Kill never aims at a pid that was handed on.
        siginfo_t info;
        // Blocks without the platform mutex, so that Kill and Interrupt can get through while the
        // child runs.
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        int status = 0;
        {
            // Reaping and setting the flag form one step for Kill. The child has already ended, so
            // waitpid does not block with the lock held.
            std::lock_guard<std::mutex> lock(platform_->mutex);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            platform_->reaped = true;
        }
        // Follows the shell's convention: exit(3) gives 3, and a child ended by SIGKILL (9) gives
        // 128 + 9 = 137.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Exited(code);
    });
    return true;
}

bool ChildProcess::Interrupt() {
    std::lock_guard<std::mutex> lock(platform_->mutex);
    // A pid of -1 must not reach kill, which would take it as every process it may signal.
    if (platform_->pid <= 0 || platform_->reaped) return false;
    return kill(platform_->pid, SIGINT) == 0;
}

void ChildProcess::Kill() {
    std::lock_guard<std::mutex> lock(platform_->mutex);
    if (platform_->pid > 0 && !platform_->reaped) kill(platform_->pid, SIGKILL);
}

bool ChildProcess::ReadEnvironment(std::string* block) {
    // Held during the whole read, so the pid cannot be reaped and pass to another process halfway.
    std::lock_guard<std::mutex> lock(platform_->mutex);
    if (platform_->pid <= 0 || platform_->reaped) return false;
    std::string path = "/proc/" + std::to_string(platform_->pid) + "/environ";
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    block->clear();
    char buffer[4096];
    // Reads until nothing comes, as files under /proc do not tell their size beforehand. A child
    // that has ended but is not reaped yields no bytes, and so false.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) block->append(buffer, got);
    fclose(file);
    return !block->empty();
}

bool ChildProcess::CanInterrupt() { return true; }

}  // namespace watchtest
