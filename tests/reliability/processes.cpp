/*
 * Launches child programs for the tests and gathers their output. A simulator's life runs from
 * Start, which blocks until the announced port can be read from its output, to Stop, which tries
 * an interrupt before a kill. One-shot programs instead run to their end in a single call. Waits
 * are bounded, so a stuck child becomes a test failure or a kill, not a hang.
 */
#include "reliability/processes.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>

namespace velto {
namespace reliability {

namespace {

// Generous bounds: the programs start in well under a second, under Wine in a few.
constexpr std::chrono::seconds kStartBound(60);
constexpr std::chrono::seconds kRunBound(120);

}  // namespace

std::string ScenarioFile(const std::string& name) {
    return std::string(RELIABILITY_SCENARIOS) + "/" + name;
}

bool SimProcess::Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--listen", "127.0.0.1:0"});
    std::string error;
    if (!process_.Start(VELTO_SIM_PROGRAM, all, {}, &error)) {
        ADD_FAILURE() << "velto-sim did not start: " << error;
        return false;
    }
    // Set before the wait for the port, so that Stop also ends a process that started but never
    // announced itself.
    running_ = true;
    const std::string marker = "listening on 127.0.0.1:";
    const bool listening = process_.WaitForOutput(
        [&](const std::string& out) {
            const size_t at = out.find(marker);
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        kStartBound);
    if (!listening) {
        ADD_FAILURE() << "velto-sim did not listen: " << process_.Output() << process_.Errors();
        return false;
    }
    const std::string out = process_.Output();
    const size_t at = out.find(marker) + marker.size();
    // atoi stops at the first character that is no digit, so "40123\n..." gives 40123; text
    // without a number gives 0, which makes Start return false.
    port_ = static_cast<uint16_t>(atoi(out.substr(at).c_str()));
    return port_ != 0;
}

void SimProcess::Stop() {
    if (!running_) return;
    // Cleared first, so a second Stop returns at once.
    running_ = false;
    if (watchtest::ChildProcess::CanInterrupt() && process_.Interrupt()) {
        int exitCode = -1;
        if (process_.Wait(kRunBound, &exitCode)) return;
    }
    // Reached when no interrupt could be sent or the process outlived it; the two waits together
    // can take four minutes.
    process_.Kill();
    int ignored = -1;
    process_.Wait(kRunBound, &ignored);
}

std::string SimProcess::Output() { return process_.Output() + process_.Errors(); }

ProcessRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const watchtest::Environment& environment) {
    ProcessRun run;
    watchtest::ChildProcess child;
    std::string error;
    if (!child.Start(program, args, environment, &error)) {
        ADD_FAILURE() << program << " did not start: " << error;
        return run;
    }
    if (!child.Wait(kRunBound, &run.exitCode)) {
        child.Kill();
        ADD_FAILURE() << program << " did not end: " << child.Output() << child.Errors();
    }
    run.out = child.Output();
    run.err = child.Errors();
    return run;
}

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[4096];
    // Appending by count keeps zero bytes, which UTF-16 text contains; fread returning 0 ends the
    // loop.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    fclose(file);
    return text;
}

}  // namespace reliability
}  // namespace velto
