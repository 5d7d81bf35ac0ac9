// A program run by a test as a child process whose standard input the test writes and whose
// standard output and error it reads as one text. POSIX only (piped_process_posix.cpp).
//
// Threading: the output is collected by a thread of the object; every member may be called
// from the test's thread meanwhile.
#ifndef VELTO_TESTS_SIM_PIPED_PROCESS_H
#define VELTO_TESTS_SIM_PIPED_PROCESS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velto {
namespace sim {
namespace testing {

class PipedProcess {
public:
    PipedProcess() = default;
    // Ends the process if it still runs (SIGKILL) and waits for it.
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // False with `error` set when it cannot start.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string* error);
    // Writes `text` to its standard input; false when it cannot be written.
    bool Write(const std::string& text);
    // Waits at most `timeout` until `condition` holds for the output so far.
    bool WaitForOutput(const std::function<bool(const std::string&)>& condition,
                       std::chrono::milliseconds timeout);
    std::string Output();
    // Asks it to stop (SIGTERM) and waits at most `timeout` for it; its exit code, or -1 when
    // it did not end by itself in time.
    int Stop(std::chrono::milliseconds timeout);

private:
    void ReadOutput(int fd);

    int pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;        // guarded by mutex_
    bool outputEnded_ = false;  // guarded by mutex_
};

}  // namespace testing
}  // namespace sim
}  // namespace velto

#endif  // VELTO_TESTS_SIM_PIPED_PROCESS_H
