/*
 * Checks the text form of an object's address: upper-case hexadecimal, padded with zeros to eight
 * digits and longer when the value needs it. Expected texts are written out or made with snprintf.
 */
#include "framework/object_address.h"

#include <stdint.h>
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using velto::ObjectAddress;

const void* Pointer(uintptr_t value) { return reinterpret_cast<const void*>(value); }

TEST(ObjectAddressTest, WritesAtLeastEightUpperCaseHexDigits) {
    const struct {
        uintptr_t value;
        const char* text;
    } cases[] = {
        {0, "00000000"},          {0x10, "00000010"},       {0x0804A2C0, "0804A2C0"},
        {0xDEADBEEF, "DEADBEEF"}, {0xFFFFFFFF, "FFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.text, ObjectAddress(Pointer(c.value)).c_str());
        // The cast to unsigned int loses nothing, since the values in the table fit in 32 bits.
        char expected[32];
        snprintf(expected, sizeof expected, "%8.8X", static_cast<unsigned int>(c.value));
        EXPECT_STREQ(expected, ObjectAddress(Pointer(c.value)).c_str());
    }
}

TEST(ObjectAddressTest, WritesTheWholeValueOfAWidePointer) {
    if (sizeof(uintptr_t) < 8) GTEST_SKIP() << "pointers are 32 bits wide";
    // Two shifts by 16 keep this valid where uintptr_t has 32 bits: the code is compiled there
    // too, and a single shift by 32 would be undefined. With 0xABC added the value has twelve
    // digits.
    const uintptr_t high = static_cast<uintptr_t>(0x7F12u) << 16 << 16;
    EXPECT_STREQ("7F1200000ABC", ObjectAddress(Pointer(high | 0xABC)).c_str());
    EXPECT_STREQ("FFFFFFFFFFFFFFFF", ObjectAddress(Pointer(~static_cast<uintptr_t>(0))).c_str());
}

TEST(ObjectAddressTest, NamesALiveObject) {
    int object = 0;
    char expected[32];
    snprintf(expected, sizeof expected, "%8.8llX",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&object)));
    EXPECT_EQ(std::string(expected), ObjectAddress(&object).c_str());
}

}  // namespace
