#include "mdb-watch/log_routing.h"

#include <gtest/gtest.h>

namespace mdbwatch {
namespace {

TEST(LogRoutingTest, FailureReasonsComeFromTheWorkersJudgementOfReplies) {
    struct Case {
        const char* className;
        const char* functionName;
        const char* message;
        const char* reason;
    };
    const Case cases[] = {
        {"DeviceSearch", "CheckReplyStatus", "Timed out waiting for response from device.",
         "Timed out waiting for response from device."},
        {"DeviceSearch", "CheckReplyStatus",
         "Invalid address or authorization level, cache disabled.",
         "Invalid address or authorization level, cache disabled."},
        {"DeviceSearch", "thread", "Retries exceeded for request [0][0x090D0C30]",
         "Retries exceeded for request [0][0x090D0C30]"},
        {"DeviceSearch", "thread", "Sending Request for [0][0x090D0C30]", ""},
        {"MediaDatabase", "CheckReplyStatus", "Received error from device 0x03", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogRouting::FailureOf(c.className, c.functionName, c.message), c.reason)
            << c.message;
    }
}

TEST(LogRoutingTest, AStartWithoutSinksCapturesNothingYet) {
    LogRouting log;
    std::string error;
    ASSERT_TRUE(log.Start(false, "", &error)) << error;
    EXPECT_EQ(log.LastFailure(), "");
}

TEST(LogRoutingTest, ALogFileThatCannotBeOpenedIsAnError) {
    LogRouting log;
    std::string error;
    EXPECT_FALSE(log.Start(false, "no_such_directory/watch.log", &error));
    EXPECT_NE(error.find("no_such_directory/watch.log"), std::string::npos);
}

}  // namespace
}  // namespace mdbwatch
