// velto-sim and mdb-watch as child processes of the tests, with everything they print kept.
//
// Threading: one test thread uses an object; the output is collected by the child process's
// own reader threads.
#ifndef VELTO_TESTS_RELIABILITY_PROCESSES_H
#define VELTO_TESTS_RELIABILITY_PROCESSES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "watch/child_process.h"

namespace velto {
namespace reliability {

// A scenario file of tests/reliability/scenarios.
std::string ScenarioFile(const std::string& name);

// velto-sim serving on 127.0.0.1 at a port of its choice.
class SimProcess {
public:
    // `args`: the scenario (a file, or "--builtin NAME") and any options; the listen address is
    // added. False, with a test failure, when it did not start listening.
    bool Start(const std::vector<std::string>& args);
    // Asks it to stop as Ctrl-C does where that is possible (so that it prints its counters),
    // otherwise ends it; waits for it.
    void Stop();

    uint16_t port() const { return port_; }
    // Standard output and standard error so far.
    std::string Output();

private:
    watchtest::ChildProcess process_;
    uint16_t port_ = 0;
    bool running_ = false;
};

struct ProcessRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end (at most two minutes); a failure to start or to end is a test
// failure.
ProcessRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const watchtest::Environment& environment = {});

// The whole content of a file; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_PROCESSES_H
