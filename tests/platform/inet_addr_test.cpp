// inet_addr: the dotted forms of an IPv4 address, in network byte order.
#include <gtest/gtest.h>

#include "win32_test_support.h"

namespace {

struct AddressCase {
    const char* text;
    unsigned long hostOrder;  // INADDR_NONE (0xFFFFFFFF) where the text is refused
};

class InetAddrTest : public testing::TestWithParam<AddressCase> {};

TEST_P(InetAddrTest, ParsesAsWinsockDoes) {
    const AddressCase& c = GetParam();
    // The cast gives both sides one type, as ntohl returns different integer types on Windows and
    // Linux.
    EXPECT_EQ(static_cast<unsigned long>(ntohl(inet_addr(c.text))), c.hostOrder)
        << '"' << c.text << '"';
}

// In "1.2.65535" the first two parts take a byte each and 65535 fills the other two, giving
// 0x0102ffff; 65536 no longer fits and is refused. A leading 0 means octal, so 010 is 8, while 08
// is refused because 8 is no octal digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, InetAddrTest,
    testing::Values(AddressCase{"127.0.0.1", 0x7f000001}, AddressCase{"1.2.3.4", 0x01020304},
                    AddressCase{"192.168.1.200", 0xc0a801c8}, AddressCase{"0.0.0.0", 0},
                    AddressCase{"255.255.255.255", 0xffffffff},
                    // The shorter forms fill the last part.
                    AddressCase{"1", 0x00000001}, AddressCase{"1.2", 0x01000002},
                    AddressCase{"1.2.3", 0x01020003}, AddressCase{"1.16777215", 0x01ffffff},
                    AddressCase{"1.2.65535", 0x0102ffff},
                    // Octal and hexadecimal parts.
                    AddressCase{"0177.0.0.1", 0x7f000001}, AddressCase{"010.1.1.1", 0x08010101},
                    AddressCase{"0x7f.1", 0x7f000001}, AddressCase{"0x7f000001", 0x7f000001},
                    AddressCase{"192.168.1.01", 0xc0a80101},
                    // Trailing white space ends the text.
                    AddressCase{"1.2.3.4 ", 0x01020304}, AddressCase{"1.2.3.4\t", 0x01020304},
                    // Refused.
                    AddressCase{"", 0xffffffff}, AddressCase{" 1.2.3.4", 0xffffffff},
                    AddressCase{"1.2.3.256", 0xffffffff}, AddressCase{"1.2.3.4.5", 0xffffffff},
                    AddressCase{"1.2.3.", 0xffffffff}, AddressCase{"1..2.3", 0xffffffff},
                    AddressCase{"1.2.3.4x", 0xffffffff}, AddressCase{"a.b.c.d", 0xffffffff},
                    AddressCase{"08.1.1.1", 0xffffffff}, AddressCase{"0x100.1.1.1", 0xffffffff},
                    AddressCase{"1.16777216", 0xffffffff}, AddressCase{"1.2.65536", 0xffffffff},
                    AddressCase{"4294967296", 0xffffffff}, AddressCase{"-1.2.3.4", 0xffffffff}));

}  // namespace
