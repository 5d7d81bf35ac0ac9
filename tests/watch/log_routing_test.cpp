/*
 * Checks that starting the log with a file in a directory that does not exist fails, naming the
 * path.
 */
#include "mdb-watch/log_routing.h"

#include <gtest/gtest.h>

namespace mdbwatch {
namespace {

TEST(LogRoutingTest, ALogFileThatCannotBeOpenedIsAnError) {
    LogRouting log;
    std::string error;
    EXPECT_FALSE(log.Start(false, "no_such_directory/watch.log", &error));
    EXPECT_NE(error.find("no_such_directory/watch.log"), std::string::npos);
}

}  // namespace
}  // namespace mdbwatch
