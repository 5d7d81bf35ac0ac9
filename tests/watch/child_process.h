// A program run as a child process by the tests, with its standard output and error captured.
// One implementation per platform (child_process_posix.cpp, child_process_windows.cpp).
//
// Threading: the captured output is collected by threads of the object; every member may be
// called from the test's thread while they run.
#ifndef VELTO_TESTS_WATCH_CHILD_PROCESS_H
#define VELTO_TESTS_WATCH_CHILD_PROCESS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace watchtest {

typedef std::vector<std::pair<std::string, std::string>> Environment;

class ChildProcess {
public:
    ChildProcess();
    // Kills the process if it still runs and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args`; `environment` adds to (or replaces in) the test's own.
    // Standard input reads nothing. False with `error` set when it cannot start.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const Environment& environment, std::string* error);

    // Waits at most `timeout` until `condition` holds for the standard output so far.
    bool WaitForOutput(const std::function<bool(const std::string&)>& condition,
                       std::chrono::milliseconds timeout);
    // The same for the standard error so far.
    bool WaitForErrors(const std::function<bool(const std::string&)>& condition,
                       std::chrono::milliseconds timeout);
    // Waits at most `timeout` for the process to end and for its output to be read.
    bool Wait(std::chrono::milliseconds timeout, int* exitCode);

    // Asks the process to stop as Ctrl-C does. False where the platform offers no way to send
    // it to a child without a console (Windows).
    bool Interrupt();
    void Kill();

    // The environment the running process shows to others, as NAME=value texts each ended by a
    // zero byte. False where the platform offers no way to read it (or the process ended).
    bool ReadEnvironment(std::string* block);

    std::string Output();
    std::string Errors();

    // Whether Interrupt can work here.
    static bool CanInterrupt();

private:
    struct Platform;

    void Append(bool error, const char* data, size_t size);
    void ReaderDone();
    void Exited(int exitCode);

    std::unique_ptr<Platform> platform_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;   // guarded by mutex_
    std::string errors_;   // guarded by mutex_
    int openReaders_ = 0;  // guarded by mutex_
    bool exited_ = false;  // guarded by mutex_
    int exitCode_ = -1;    // guarded by mutex_
};

}  // namespace watchtest

#endif  // VELTO_TESTS_WATCH_CHILD_PROCESS_H
