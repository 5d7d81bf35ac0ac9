/*
 * Converts between numbers and text. Both parsers share one digit loop that demands at least one
 * digit, accepts nothing but digits up to the end of the text, and leaves the result untouched on
 * failure.
 */
#include "sim/number_text.h"

#include <stdio.h>

namespace velto {
namespace sim {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than both bases in use, so the caller's digit >= base test rejects the character.
    return 99;
}

bool ParseDigits(const std::string& text, size_t start, unsigned base, uint64_t* value) {
    if (start >= text.size()) return false;
    uint64_t result = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= static_cast<int>(base)) return false;
        // Tests before multiplying, so the result cannot wrap: in base 10, 1844674407370955161 may
        // still take a final 5, giving 2^64 - 1, but not a 6.
        if (result > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return false;
        result = result * base + static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

}  // namespace

bool ParseUnsignedText(const std::string& text, uint64_t* value) {
    // A bare "0x" is too short for this branch and then fails as decimal at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return ParseDigits(text, 2, 16, value);
    }
    return ParseDigits(text, 0, 10, value);
}

bool ParseSignedDecimal(const std::string& text, int64_t* value) {
    const bool negative = !text.empty() && text[0] == '-';
    const size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    uint64_t magnitude = 0;
    if (!ParseDigits(text, start, 10, &magnitude)) return false;
    if (negative) {
        // The negative side reaches one further than the positive. That magnitude, 2^63, does not
        // fit in int64_t, so it is mapped to INT64_MIN directly instead of being negated.
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        *value = magnitude == static_cast<uint64_t>(INT64_MAX) + 1
                     ? INT64_MIN
                     : -static_cast<int64_t>(magnitude);
        return true;
    }
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    *value = static_cast<int64_t>(magnitude);
    return true;
}

std::string HexText(uint32_t value) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    return buffer;
}

}  // namespace sim
}  // namespace velto
