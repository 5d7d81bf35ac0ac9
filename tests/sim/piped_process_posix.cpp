#include "tests/sim/piped_process.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velto {
namespace sim {
namespace testing {

PipedProcess::~PipedProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (input_ >= 0) close(input_);
    if (reader_.joinable()) reader_.join();
}

bool PipedProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         std::string* error) {
    signal(SIGPIPE, SIG_IGN);  // a write to a child that ended fails instead
    int in[2];
    int out[2];
    if (pipe(in) != 0) {
        *error = strerror(errno);
        return false;
    }
    if (pipe(out) != 0) {
        *error = strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        *error = strerror(errno);
        return false;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    pid_ = pid;
    input_ = in[1];
    const int fd = out[0];
    reader_ = std::thread([this, fd] { ReadOutput(fd); });
    return true;
}

void PipedProcess::ReadOutput(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

bool PipedProcess::Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PipedProcess::WaitForOutput(const std::function<bool(const std::string&)>& condition,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(output_) || outputEnded_; }) &&
           condition(output_);
}

std::string PipedProcess::Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

int PipedProcess::Stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Its output ends when it exits; if it does not, the destructor kills it.
        if (!changed_.wait_for(lock, timeout, [&] { return outputEnded_; })) return -1;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing
}  // namespace sim
}  // namespace velto
