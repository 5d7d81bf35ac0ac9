#include "mdb-watch/console.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace mdbwatch {
namespace {

// What later child processes inherit is the environment as getenv sees it.
TEST(ConsoleTest, ATakenVariableIsGoneFromTheEnvironment) {
    static char entry[] = "MDB_WATCH_CONSOLE_TEST=Taken-4471";
    ASSERT_EQ(putenv(entry), 0);
    ASSERT_NE(getenv("MDB_WATCH_CONSOLE_TEST"), nullptr);

    std::string value;
    ASSERT_TRUE(TakeEnvironmentVariable("MDB_WATCH_CONSOLE_TEST", &value));
    EXPECT_EQ(value, "Taken-4471");
    EXPECT_EQ(getenv("MDB_WATCH_CONSOLE_TEST"), nullptr);

    value = "unchanged";
    EXPECT_FALSE(TakeEnvironmentVariable("MDB_WATCH_CONSOLE_TEST", &value));
    EXPECT_EQ(value, "unchanged");
}

}  // namespace
}  // namespace mdbwatch
