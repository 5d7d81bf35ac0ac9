/*
 * Drives the process-wide logger through Log and checks what reaches a file, standard error and
 * installed callbacks. A LogCapture records the same lines independently and supplies the expected
 * text, timestamps included. The sink settings outlive a test, so each test switches off or
 * removes what it turned on before it ends.
 */
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <velto/log.h>

#include "framework/quarl_log.h"
#include "support/log_capture.h"

namespace {

using velto::test::LogCapture;

// The message is passed as an argument of a fixed "%s", so percent signs in it are not
// interpreted.
void Log(const char* message) {
    Quarl_Log::GetInstancePtr()->LogMessageEx("SinkTest", "Log", "00000000", 3, "%s", message);
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Captured lines carry no line ending, so a carriage return left over from a "\r\n" ending
        // would spoil the comparison.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The test's name in the path keeps tests from sharing a file. Must be called while a test runs,
// because current_test_info() is null otherwise.
std::string TempPath(const char* name) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return testing::TempDir() + info->name() + "_" + name;
}

TEST(FileSinkTest, AppendsEveryLineUntilClosed) {
    const std::string path = TempPath("log.txt");
    // The sink appends, so lines left by an earlier run would come out ahead of the expected ones.
    remove(path.c_str());
    LogCapture capture;

    ASSERT_NE(0, VeltoLogToFile(path.c_str()));
    Log("first");
    Log("second");
    ASSERT_NE(0, VeltoLogToFile(nullptr));
    Log("not in the file");
    // Opening the same path again must keep "first" and "second" and continue after them.
    ASSERT_NE(0, VeltoLogToFile(path.c_str()));
    Log("third");
    ASSERT_NE(0, VeltoLogToFile(""));

    const std::vector<velto::test::CapturedLine> captured = capture.Lines();
    ASSERT_EQ(4u, captured.size());
    // Index 2 is left out: that line was logged while no file was set, yet the capture still saw
    // it.
    const std::vector<std::string> expected = {captured[0].line, captured[1].line,
                                               captured[3].line};
    EXPECT_EQ(expected, ReadLines(path));
    remove(path.c_str());
}

TEST(FileSinkTest, ReportsAFileThatCannotBeOpened) {
    const std::string path = TempPath("missing-dir/sub/log.txt");
    EXPECT_EQ(0, VeltoLogToFile(path.c_str()));
    Log("goes nowhere");
    // Closing succeeds even though no file was opened.
    EXPECT_NE(0, VeltoLogToFile(nullptr));
}

TEST(StandardErrorSinkTest, WritesLinesWhileEnabled) {
    LogCapture capture;
    testing::internal::CaptureStderr();
    VeltoLogToStandardError(1);
    Log("to stderr");
    VeltoLogToStandardError(0);
    Log("not to stderr");
    const std::string written = testing::internal::GetCapturedStderr();

    const std::vector<velto::test::CapturedLine> captured = capture.Lines();
    // The capture sees both lines whether or not standard error is enabled; only the first may
    // appear in the written text.
    ASSERT_EQ(2u, captured.size());
    std::string expected = captured[0].line + "\n";
    std::string normalised = written;
    // Text mode on Windows writes "\n" as "\r\n". Each pass erases just the '\r', so the search
    // finds one pair fewer every time and ends.
    for (size_t at = normalised.find("\r\n"); at != std::string::npos;
         at = normalised.find("\r\n")) {
        normalised.erase(at, 1);
    }
    EXPECT_EQ(expected, normalised);
}

struct CallCounter {
    std::atomic<int> calls{0};
    static void OnLine(void* context, const char*, const char*, const char*, unsigned int,
                       const char*, const char*) {
        ++static_cast<CallCounter*>(context)->calls;
    }
};

TEST(CallbackSinkTest, APairIsInstalledOnceAndRemovedForGood) {
    CallCounter counter;
    EXPECT_NE(0, VeltoLogAddCallback(&CallCounter::OnLine, &counter));
    // Adding the same pair again reports success but must not install it twice: "one" is counted
    // once.
    EXPECT_NE(0, VeltoLogAddCallback(&CallCounter::OnLine, &counter));
    Log("one");
    EXPECT_EQ(1, counter.calls.load());

    // The context is part of the identity, so the same function with another context is a second
    // callback.
    CallCounter other;
    EXPECT_NE(0, VeltoLogAddCallback(&CallCounter::OnLine, &other));
    Log("two");
    EXPECT_EQ(2, counter.calls.load());
    EXPECT_EQ(1, other.calls.load());

    VeltoLogRemoveCallback(&CallCounter::OnLine, &counter);
    // Removing a pair that is no longer installed has no effect, on the other pair either.
    VeltoLogRemoveCallback(&CallCounter::OnLine, &counter);
    Log("three");
    EXPECT_EQ(2, counter.calls.load());
    EXPECT_EQ(2, other.calls.load());
    VeltoLogRemoveCallback(&CallCounter::OnLine, &other);
    EXPECT_EQ(0, VeltoLogAddCallback(nullptr, &other));
}

// A callback removed while other threads log is not running once the removal returns, and
// never runs again.
struct RemovalWatch {
    std::atomic<bool> removed{false};
    std::atomic<int> callsAfterRemoval{0};
    static void OnLine(void* context, const char*, const char*, const char*, unsigned int,
                       const char*, const char*) {
        RemovalWatch* self = static_cast<RemovalWatch*>(context);
        if (self->removed.load()) ++self->callsAfterRemoval;
    }
};

TEST(CallbackSinkTest, RemovalWaitsForARunningCallback) {
    // Whether a callback is running at the moment of removal depends on timing, hence the repeated
    // rounds.
    for (int round = 0; round < 20; ++round) {
        RemovalWatch watch;
        ASSERT_NE(0, VeltoLogAddCallback(&RemovalWatch::OnLine, &watch));
        std::atomic<bool> stop{false};
        std::vector<std::thread> loggers;
        for (int t = 0; t < 3; ++t) {
            loggers.emplace_back([&stop] {
                while (!stop.load()) Log("busy");
            });
        }
        VeltoLogRemoveCallback(&RemovalWatch::OnLine, &watch);
        // Set only after the removal has returned, so a callback that reads true here was still
        // running or was started too late.
        watch.removed = true;
        // Logging from this thread too gives a callback left installed a certain chance to run,
        // even if the logger threads have hardly started.
        for (int i = 0; i < 100; ++i) Log("after");
        stop = true;
        // The threads use stop by reference, so they must end before it goes out of scope.
        for (std::thread& logger : loggers) logger.join();
        EXPECT_EQ(0, watch.callsAfterRemoval.load());
    }
}

// A callback that logs or changes the settings from inside the sink neither deadlocks nor
// recurses: the nested line is dropped and the nested settings call does nothing.
struct NestingCallback {
    int calls = 0;
    // Starts at -1 so that the expected 0 proves the nested call was made and refused.
    int addResult = -1;
    static void OnLine(void* context, const char*, const char*, const char*, unsigned int,
                       const char*, const char*) {
        NestingCallback* self = static_cast<NestingCallback*>(context);
        ++self->calls;
        Log("nested");
        // Points at the next array element, so the object passed as context must not be the last
        // of its array. Had this call taken effect, nesting[1] would be called for a later line.
        self->addResult = VeltoLogAddCallback(&NestingCallback::OnLine, self + 1);
        VeltoLogRemoveCallback(&NestingCallback::OnLine, self);
    }
};

TEST(CallbackSinkTest, ACallbackThatLogsDoesNotRecurse) {
    NestingCallback nesting[2];
    LogCapture capture;
    ASSERT_NE(0, VeltoLogAddCallback(&NestingCallback::OnLine, &nesting[0]));
    Log("outer");
    Log("outer again");
    VeltoLogRemoveCallback(&NestingCallback::OnLine, &nesting[0]);

    // Two calls, one for each outer line: the removal attempted inside the first did not take
    // effect, and neither nested line came back to the callback.
    EXPECT_EQ(2, nesting[0].calls);
    EXPECT_EQ(0, nesting[0].addResult);
    EXPECT_EQ(0, nesting[1].calls);
    EXPECT_EQ((std::vector<std::string>{"outer", "outer again"}), capture.Messages("SinkTest"));
}

}  // namespace
