// Parsing of device addresses.
#include <gtest/gtest.h>

#include <string>

#include "platform/velto/address.h"

namespace velto {
namespace client {
namespace {

// Runs tables of address strings through ParseAddress, comparing each field of the returned
// Address here and expecting kInvalid in the second test. An optional login up to the last @ is
// followed either by a host with an optional port or by inproc: and a device name. Fields that do
// not apply stay empty, and a TCP address without a port gets kDefaultPort.
TEST(ParseAddressTest, ValidAddresses) {
    struct Case {
        const char* text;
        Address::Kind kind;
        const char* user;
        const char* password;
        const char* host;
        uint16_t port;
        const char* name;
    } cases[] = {
        {"127.0.0.1", Address::Kind::kTcp, "", "", "127.0.0.1", kDefaultPort, ""},
        {"127.0.0.1:9000", Address::Kind::kTcp, "", "", "127.0.0.1", 9000, ""},
        {"[::1]", Address::Kind::kTcp, "", "", "::1", kDefaultPort, ""},
        {"[::1]:65535", Address::Kind::kTcp, "", "", "::1", 65535, ""},
        {"recorder-7.local:1", Address::Kind::kTcp, "", "", "recorder-7.local", 1, ""},
        {"admin@10.0.0.2", Address::Kind::kTcp, "admin", "", "10.0.0.2", kDefaultPort, ""},
        {"admin:s3cret@10.0.0.2:81", Address::Kind::kTcp, "admin", "s3cret", "10.0.0.2", 81, ""},
        {"u:p:w@d@[fe80::1]:5", Address::Kind::kTcp, "u", "p:w@d", "fe80::1", 5, ""},
        {"u:@host", Address::Kind::kTcp, "u", "", "host", kDefaultPort, ""},
        {"inproc:dev-1", Address::Kind::kInproc, "", "", "", 0, "dev-1"},
        {"inproc:with:colon", Address::Kind::kInproc, "", "", "", 0, "with:colon"},
        {"op:pw@inproc:dev", Address::Kind::kInproc, "op", "pw", "", 0, "dev"},
    };
    // The entry u:p:w@d@[fe80::1]:5 shows the splitting rules: the last @ ends the login, the
    // first colon inside it ends the user, so the password is p:w@d, and the host loses its
    // brackets.
    for (const Case& c : cases) {
        const Address address = ParseAddress(c.text);
        EXPECT_EQ(address.kind, c.kind) << c.text;
        EXPECT_EQ(address.user, c.user) << c.text;
        EXPECT_EQ(address.password, c.password) << c.text;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.name, c.name) << c.text;
    }
}

TEST(ParseAddressTest, InvalidAddresses) {
    // Ports 0 and 65536 lie just outside the accepted range, whose ends 1 and 65535 are in the
    // valid table.
    const char* cases[] = {
        "",      "inproc:",  "host:",  "host:0",   "host:65536", "host:12a", "host:123456",
        "[::1",  "[]",       "[::1]x", "[::1]:",   "[g::1]",     "a b",      "host name:1",
        "@host", ":pw@host", "user@",  "host:1:2", "tab\there",  "ünïcode",
    };
    for (const char* text : cases) {
        EXPECT_EQ(ParseAddress(text).kind, Address::Kind::kInvalid) << "'" << text << "'";
    }
    EXPECT_EQ(ParseAddress(nullptr).kind, Address::Kind::kInvalid);
    // The letter a is allowed in a host, so the length alone has to make this text invalid.
    EXPECT_EQ(ParseAddress(std::string(2000, 'a').c_str()).kind, Address::Kind::kInvalid);
}

// A user name may be as long as the login carries (255 bytes) and no longer; the fault of an
// address that cannot be used says why.
TEST(ParseAddressTest, FaultOfAnAddressSaysWhy) {
    const struct {
        std::string text;
        const char* fault;  // null: usable
    } cases[] = {
        {std::string(255, 'u') + ":pw@127.0.0.1", nullptr},
        {std::string(255, 'u') + "@inproc:dev", nullptr},
        {std::string(256, 'u') + ":pw@127.0.0.1", "the user name is longer than 255 bytes"},
        {std::string(256, 'u') + "@inproc:dev", "the user name is longer than 255 bytes"},
        {"host:0", "the address could not be parsed"},
        {":pw@host", "the address could not be parsed"},
    };
    for (const auto& c : cases) {
        const char* fault = AddressFault(c.text.c_str());
        if (c.fault == nullptr) {
            EXPECT_EQ(fault, nullptr) << c.text;
            EXPECT_NE(ParseAddress(c.text.c_str()).kind, Address::Kind::kInvalid) << c.text;
        } else {
            EXPECT_STREQ(fault, c.fault) << c.text;
            EXPECT_EQ(ParseAddress(c.text.c_str()).kind, Address::Kind::kInvalid) << c.text;
        }
    }
    EXPECT_STREQ(AddressFault(nullptr), "the address could not be parsed");
}

}  // namespace
}  // namespace client
}  // namespace velto
