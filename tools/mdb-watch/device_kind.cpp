/*
 * Translates device kinds to and from their names and hardware version words, and parses numbers
 * typed as text. The kind a name or word stands for survives the round trip: ParseKind accepts
 * what KindName returns, and KindOfHwVersion recognises the words HwVersionOf gives. The parsers
 * write their result only on success.
 */
#include "mdb-watch/device_kind.h"

#include <ctype.h>

namespace mdbwatch {

const char* KindName(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::kPartition:
            return "partition";
        case DeviceKind::kTrackList:
            return "tracklist";
        case DeviceKind::kRecorder:
            return "recorder";
    }
    return "partition";
}

bool ParseKind(const std::string& text, DeviceKind* kind) {
    std::string lower;
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    for (char c : text) lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
    if (lower == "partition") {
        *kind = DeviceKind::kPartition;
    } else if (lower == "tracklist" || lower == "track-list") {
        *kind = DeviceKind::kTrackList;
    } else if (lower == "recorder") {
        *kind = DeviceKind::kRecorder;
    } else {
        return false;
    }
    return true;
}

uint32_t HwVersionOf(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::kPartition:
            return 0;
        case DeviceKind::kTrackList:
            return 0xF000FC00u;
        case DeviceKind::kRecorder:
            return 0x10000000u;
    }
    return 0;
}

DeviceKind KindOfHwVersion(uint32_t word) {
    uint32_t family = word >> 28;
    if (family == 1) return DeviceKind::kRecorder;
    // The top four bits alone do not settle this kind; bits 8 to 15 must match as well. 0xF000FC00
    // gives 15 and 0xFC, so a track list, while 0xF0000000 falls through to partition.
    if (family == 15 && ((word >> 8) & 0xFF) == 0xFC) return DeviceKind::kTrackList;
    return DeviceKind::kPartition;
}

bool ParseWord(const std::string& text, uint32_t* value) {
    size_t start = 0;
    unsigned int base = 10;
    // A bare "0x" is too short for the prefix, is read as decimal and fails at the x. A leading
    // zero does not mean octal: "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
        base = 16;
    }
    if (start >= text.size()) return false;
    uint64_t result = 0;
    for (size_t i = start; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned int digit;
        if (isdigit(c)) {
            digit = c - '0';
        } else if (base == 16 && isxdigit(c)) {
            digit = static_cast<unsigned int>(tolower(c) - 'a' + 10);
        } else {
            return false;
        }
        result = result * base + digit;
        // Checked after each digit, so `result` is at most 0xFFFFFFFF before the next
        // multiplication and the 64-bit value cannot wrap, however long the text.
        if (result > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

}  // namespace mdbwatch
