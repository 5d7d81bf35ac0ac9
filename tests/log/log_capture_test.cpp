/*
 * Checks that a log capture records what is written through the process-wide logger while the
 * capture exists, and that its lines can be picked out by class, function and message. Each test
 * makes its own capture before logging, since earlier lines are not seen. The last test writes
 * from a second thread and waits for the lines.
 */
#include "support/log_capture.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/quarl_log.h"

namespace {

using velto::test::CapturedLine;
using velto::test::LogCapture;

void Log(const char* className, const char* functionName, const char* message) {
    // The "%s" keeps a percent sign in the message from being read as a format.
    Quarl_Log::GetInstancePtr()->LogMessageEx(className, functionName, "00000000", 3, "%s",
                                              message);
}

TEST(LogCaptureTest, SelectsLinesByClassAndFunction) {
    LogCapture capture;
    Log("DeviceSearch", "thread", "BEGIN");
    Log("DeviceSearch", "SetState ", "Searching");
    Log("MediaDatabase", "MediaDatabase", "created");
    Log("DeviceSearch", "thread", "END");

    EXPECT_TRUE(capture.Contains("DeviceSearch", "thread", "BEGIN"));
    // Names match exactly: the line was logged under "SetState " with a trailing space.
    EXPECT_FALSE(capture.Contains("DeviceSearch", "SetState", "Searching"));
    EXPECT_FALSE(capture.Contains("MediaDatabase", "thread", "BEGIN"));
    // Contains needs the whole message; ContainsText accepts a part, as "arch" in "Searching".
    EXPECT_FALSE(capture.Contains("DeviceSearch", "thread", "BEGI"));
    EXPECT_TRUE(capture.ContainsText("DeviceSearch", "SetState ", "arch"));
    EXPECT_EQ((std::vector<std::string>{"BEGIN", "END"}),
              capture.Messages("DeviceSearch", "thread"));
    EXPECT_EQ((std::vector<std::string>{"BEGIN", "Searching", "END"}),
              capture.Messages("DeviceSearch"));
    // A null argument matches anything, so three of the four lines count here.
    EXPECT_EQ(3u, capture.Count("DeviceSearch", nullptr, nullptr));
    EXPECT_EQ(1u, capture.Count(nullptr, nullptr, "created"));

    capture.Clear();
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(LogCaptureTest, SeesOnlyLinesWrittenDuringItsLife) {
    Log("Before", "f", "x");
    // Declared outside the block so the copied lines outlive the capture.
    std::vector<CapturedLine> seen;
    {
        LogCapture capture;
        Log("During", "f", "x");
        seen = capture.Lines();
    }
    Log("After", "f", "x");
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("During", seen[0].className);
}

TEST(LogCaptureTest, WaitsForLinesFromOtherThreads) {
    LogCapture capture;
    std::thread writer([] {
        for (int i = 0; i < 3; ++i) Log("Worker", "thread", "tick");
        Log("Worker", "thread", "done");
    });
    EXPECT_TRUE(capture.WaitFor("Worker", "thread", "done"));
    // The ticks precede "done", so this wait must count lines already captured.
    EXPECT_TRUE(capture.WaitFor("Worker", "thread", "tick", 3));
    writer.join();
    // Only three ticks were written, so the wait for a fourth runs out after 20 ms.
    EXPECT_FALSE(capture.WaitFor("Worker", "thread", "tick", 4, std::chrono::milliseconds(20)));
}

}  // namespace
