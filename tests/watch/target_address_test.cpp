/*
 * Checks that a typed address is split into user and host, and that two texts can be built from
 * the result: one for display, which takes no password, and one for the library, which does.
 * ParseTargetAddress() fills either the target or the error text, so each test looks at its return
 * value before using the target.
 */
#include "mdb-watch/target_address.h"

#include <gtest/gtest.h>

namespace mdbwatch {
namespace {

TEST(TargetAddressTest, SplitsUserAndHostAndBuildsBothTexts) {
    struct Case {
        const char* text;
        const char* user;
        const char* hostPort;
        const char* display;
        const char* library;  // with the password "pw"
    };
    // A password is inserted only behind a user: without one, "pw" leaves no trace in the library
    // text.
    const Case cases[] = {
        {"127.0.0.1", "", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"127.0.0.1:7701", "", "127.0.0.1:7701", "127.0.0.1:7701", "127.0.0.1:7701"},
        {"admin@127.0.0.1:7701", "admin", "127.0.0.1:7701", "admin@127.0.0.1:7701",
         "admin:pw@127.0.0.1:7701"},
        {"[::1]:7701", "", "[::1]:7701", "[::1]:7701", "[::1]:7701"},
        {"op@[::1]", "op", "[::1]", "op@[::1]", "op:pw@[::1]"},
        // The login part ends at the last '@'.
        {"a@b@localhost", "a@b", "localhost", "a@b@localhost", "a@b:pw@localhost"},
    };
    for (const Case& c : cases) {
        TargetAddress target;
        std::string error;
        ASSERT_TRUE(ParseTargetAddress(c.text, &target, &error)) << c.text << ": " << error;
        EXPECT_EQ(target.user, c.user) << c.text;
        EXPECT_EQ(target.hostPort, c.hostPort) << c.text;
        EXPECT_EQ(DisplayAddress(target), c.display) << c.text;
        EXPECT_EQ(LibraryAddress(target, "pw"), c.library) << c.text;
    }
}

TEST(TargetAddressTest, AnEmptyPasswordLeavesOnlyTheUser) {
    TargetAddress target;
    std::string error;
    ASSERT_TRUE(ParseTargetAddress("admin@127.0.0.1:7701", &target, &error));
    // The colon goes away together with the password, so no "admin:@" appears.
    EXPECT_EQ(LibraryAddress(target, ""), "admin@127.0.0.1:7701");
}

TEST(TargetAddressTest, APasswordMayHoldTheSeparators) {
    TargetAddress target;
    std::string error;
    ASSERT_TRUE(ParseTargetAddress("admin@127.0.0.1:7701", &target, &error));
    // The password is inserted without escaping. Its own '@' does no harm to the split, as the
    // last '@' separates login from host.
    EXPECT_EQ(LibraryAddress(target, "a:b@c"), "admin:a:b@c@127.0.0.1:7701");
}

TEST(TargetAddressTest, RefusesMalformedAddresses) {
    // Ports must lie within 1 to 65535, an IPv6 address needs brackets, and a password inside the
    // address is refused.
    const char* const bad[] = {
        "",          "@127.0.0.1",  "admin@",   "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x",
        ":7701",     "::1",         "[::1",     "[]:7701",    "[::1]7701",       "[::1]:0",
        "host name", "inproc:demo", "a/b:7701", "user:pw@h",
    };
    for (const char* text : bad) {
        TargetAddress target;
        std::string error;
        EXPECT_FALSE(ParseTargetAddress(text, &target, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(TargetAddressTest, AWebAddressGetsAHintAboutTheAddressForm) {
    for (const char* text : {"http://192.0.2.10", "https://camera:7701/", "tcp://host:7701"}) {
        TargetAddress target;
        std::string error;
        EXPECT_FALSE(ParseTargetAddress(text, &target, &error)) << text;
        EXPECT_NE(error.find("does not belong in a device address"), std::string::npos) << error;
        EXPECT_NE(error.find("HOST[:PORT]"), std::string::npos) << error;
        // These addresses contain extra colons, like an IPv6 address without brackets, so the
        // check makes sure that the web address hint wins over the bracket hint.
        EXPECT_EQ(error.find("IPv6 address in brackets"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace mdbwatch
