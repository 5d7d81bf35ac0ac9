#include "framework/quarl_log.h"

#include <time.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/log_capture.h"
#include "tests/support/refused_allocation_size.h"

namespace {

using velto::test::CapturedLine;
using velto::test::LogCapture;

Quarl_Log* Log() { return Quarl_Log::GetInstancePtr(); }

std::string UtcMinute(time_t when) {
    char text[32];
    // The pattern yields 16 characters, such as "2024-05-06 07:08". gmtime may return shared
    // storage, so this is called from the test's own thread only.
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", gmtime(&when));
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

TEST(QuarlLogTest, GivesOneProcessWideInstance) {
    Quarl_Log* first = nullptr;
    std::thread other([&] { first = Quarl_Log::GetInstancePtr(); });
    // The join makes the other thread's write to first visible before it is read.
    other.join();
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(first, Quarl_Log::GetInstancePtr());
}

TEST(QuarlLogTest, WritesTheFieldsAndTheFormattedMessage) {
    LogCapture capture;
    Log()->LogMessageEx("MediaDatabase", "Attach", "0804A2C0", 3, "count %d of %s", 2, "tracks");

    const std::vector<CapturedLine> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("MediaDatabase", lines[0].className);
    EXPECT_EQ("Attach", lines[0].functionName);
    EXPECT_EQ("0804A2C0", lines[0].objectAddress);
    EXPECT_EQ(3u, lines[0].level);
    EXPECT_EQ("count 2 of tracks", lines[0].message);
}

TEST(QuarlLogTest, LineCarriesUtcTimestampAndThreadId) {
    LogCapture capture;
    // The call is bracketed by two clock readings because the minute may change in between: a call
    // begun at 07:08:59 may be stamped 07:09, and either minute is accepted.
    const time_t before = time(nullptr);
    Log()->LogMessageEx("DeviceSearch", "SetState ", "00000010", 3, "Ready");
    const time_t after = time(nullptr);

    const std::vector<CapturedLine> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    const std::string& line = lines[0].line;
    const std::string expectedTail =
        " [" + std::to_string(static_cast<unsigned long>(GetCurrentThreadId())) +
        "] DeviceSearch::SetState  (00000010) L3: Ready";
    // The timestamp takes 23 characters. Stopping here on a wrong length keeps substr(23) and the
    // indexes up to 22 below within the line.
    ASSERT_EQ(23 + expectedTail.size(), line.size()) << line;
    EXPECT_EQ(expectedTail, line.substr(23));

    // "YYYY-MM-DD hh:mm:ss.mmm", the minute being the UTC one of the moment of the call.
    const std::string minute = line.substr(0, 16);
    EXPECT_TRUE(minute == UtcMinute(before) || minute == UtcMinute(after)) << line;
    EXPECT_EQ(':', line[16]);
    EXPECT_TRUE(IsDigit(line[17]) && IsDigit(line[18])) << line;
    EXPECT_EQ('.', line[19]);
    EXPECT_TRUE(IsDigit(line[20]) && IsDigit(line[21]) && IsDigit(line[22])) << line;
}

TEST(QuarlLogTest, PercentSignsInALiteralArgumentStayIntact) {
    LogCapture capture;
    const char deviceText[] = "disk 100% full %s %d %%";
    Log()->LogMessageEx("DeviceSearch", "thread", "00000001", 3, "%s", deviceText);
    // Formatting happens once, so even the "%%" keeps both of its signs.
    EXPECT_EQ(std::vector<std::string>{deviceText}, capture.Messages("DeviceSearch", "thread"));
}

TEST(QuarlLogTest, NullTextsAreWrittenEmpty) {
    LogCapture capture;
    // A null format still produces a line, with an empty message.
    Log()->LogMessageEx(nullptr, nullptr, nullptr, 3, nullptr);
    const std::vector<CapturedLine> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("", lines[0].className);
    EXPECT_EQ("", lines[0].functionName);
    EXPECT_EQ("", lines[0].objectAddress);
    EXPECT_EQ("", lines[0].message);
}

TEST(QuarlLogTest, LinesFromManyThreadsArriveWholeAndInOrderPerThread) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    LogCapture capture;
    std::vector<std::thread> threads;
    // Sized in advance, so each thread writes its own element and nothing is reallocated; no lock
    // is needed.
    std::vector<unsigned long> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t, &ids] {
            ids[t] = static_cast<unsigned long>(GetCurrentThreadId());
            const std::string function = "worker" + std::to_string(t);
            for (int i = 0; i < kLinesEach; ++i) {
                Log()->LogMessageEx("Stress", function.c_str(), "00000000", 3, "line %d", i);
            }
        });
    }
    // All threads must be done before ids is read and the lines are counted: 8 * 200 = 1600.
    for (std::thread& thread : threads) thread.join();

    ASSERT_EQ(static_cast<size_t>(kThreads * kLinesEach), capture.Lines().size());
    for (int t = 0; t < kThreads; ++t) {
        const std::string function = "worker" + std::to_string(t);
        const std::vector<CapturedLine> lines = capture.LinesOf("Stress", function.c_str());
        ASSERT_EQ(static_cast<size_t>(kLinesEach), lines.size());
        // Ties the thread id to the function name, so a line stamped with another thread's id is
        // caught.
        const std::string marker = " [" + std::to_string(ids[t]) + "] Stress::" + function + " ";
        for (int i = 0; i < kLinesEach; ++i) {
            // The order is checked within one thread's lines only; lines of different threads may
            // interleave freely.
            EXPECT_EQ("line " + std::to_string(i), lines[i].message);
            EXPECT_NE(std::string::npos, lines[i].line.find(marker)) << lines[i].line;
        }
    }
}

// A sink that throws on its first line.
std::atomic<bool> sinkThrown{false};

void VELTOMDB_CALL ThrowingSink(void*, const char*, const char*, const char*, unsigned int,
                                const char*, const char*) {
    if (!sinkThrown.exchange(true)) throw std::runtime_error("sink failure");
}

struct DroppedLineCase {
    const char* label;
    size_t refusedSize;  // 0: no allocation refused
    bool throwingSink;
};

void PrintTo(const DroppedLineCase& c, std::ostream* out) { *out << c.label; }

class DroppedLineTest : public ::testing::TestWithParam<DroppedLineCase> {};

// Logging never throws, so that a catch handler may log whatever went wrong: a line that
// cannot be built, or that a sink throws on, is dropped, and the next line is written.
TEST_P(DroppedLineTest, NothingThrowsAndTheNextLineIsWritten) {
    const DroppedLineCase& c = GetParam();
    sinkThrown = false;
    if (c.throwingSink) VeltoLogAddCallback(&ThrowingSink, nullptr);
    LogCapture capture;
    // The message's text is 300 characters: its copy is the one allocation of 301 bytes.
    const std::string message(300, 'm');
    {
        std::unique_ptr<velto::test::RefusedAllocationSize> refused;
        if (c.refusedSize != 0)
            refused.reset(new velto::test::RefusedAllocationSize(c.refusedSize));
        EXPECT_NO_THROW(
            Log()->LogMessageEx("DeviceSearch", "thread", "00000001", 3, "%s", message.c_str()));
    }
    Log()->LogMessageEx("DeviceSearch", "thread", "00000001", 3, "after");
    if (c.throwingSink) VeltoLogRemoveCallback(&ThrowingSink, nullptr);
    EXPECT_EQ(std::vector<std::string>{"after"}, capture.Messages("DeviceSearch", "thread"));
}

INSTANTIATE_TEST_SUITE_P(Failures, DroppedLineTest,
                         ::testing::Values(DroppedLineCase{"MessageCannotBeBuilt", 301, false},
                                           DroppedLineCase{"SinkThrows", 0, true}),
                         [](const ::testing::TestParamInfo<DroppedLineCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
