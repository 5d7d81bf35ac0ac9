/*
 * Turns times, addresses, codes and device strings into the text that is shown. FormatTime picks
 * between the UTC and local forms by the process-wide style that SetTimeZoneStyle stores, so the
 * style has to be set before the first time is formatted. The other functions depend on their
 * arguments alone. The string functions rest on two primitives: AppendUtf8 encodes one code point
 * and NextCodePoint decodes one, and TerminalSafe runs a text through both.
 */
#include "mdb-watch/text_format.h"

#include <stdio.h>

#include <velto/mdb/event.h>

#include <atomic>

#include "mdb-watch/console.h"

namespace mdbwatch {

namespace {

// False means UTC, which is the form used until SetTimeZoneStyle is called. Atomic, so threads may
// format times while it is read or set.
std::atomic<bool> localTimes(false);

// Seconds from 1970-01-01 to 2000-01-01, where the library counts from.
constexpr long long kEpochDifference = 946684800LL;
// The largest count of seconds that fits the 32-bit field of the library's time.
constexpr long long kLastSecond = 0xFFFFFFFFLL;

std::string LibraryText(velto::mdb::DateTime time) {
    char text[32] = {0};
    time.Format(text);
    return text;
}

}  // namespace

void SetTimeZoneStyle(TimeZoneStyle style) { localTimes.store(style == TimeZoneStyle::kLocal); }

std::string FormatUtcTime(velto::mdb::DateTime time) { return LibraryText(time) + "Z"; }

// The shift uses the whole minutes, not the raw offset, so the printed time and its zone agree:
// 3630 seconds give 60 minutes, a shift of 3600 and "+01:00". The sign is written separately from
// the magnitude, so -12600 gives -210 minutes and "-03:30".
std::string FormatTimeAtOffset(velto::mdb::DateTime time, long offsetSeconds) {
    long minutes = offsetSeconds / 60;
    long long shifted = static_cast<long long>(time.seconds) + minutes * 60;
    // Outside this range the cast to ULONG below would wrap to a wrong date.
    if (shifted < 0 || shifted > kLastSecond) return FormatUtcTime(time);
    long magnitude = minutes < 0 ? -minutes : minutes;
    char zone[16];
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', magnitude / 60,
             magnitude % 60);
    return LibraryText(velto::mdb::DateTime(static_cast<ULONG>(shifted), time.milliseconds)) + zone;
}

std::string FormatTime(velto::mdb::DateTime time) {
    if (!localTimes.load()) return FormatUtcTime(time);
    long offset = 0;
    // The offset is asked for the instant being printed, not for now, so times on either side of a
    // daylight saving change each get their own. The lookup counts from 1970, hence the added
    // difference. If it fails, the time is printed in UTC with its "Z".
    if (!LocalUtcOffset(static_cast<long long>(time.seconds) + kEpochDifference, &offset)) {
        return FormatUtcTime(time);
    }
    return FormatTimeAtOffset(time, offset);
}

double TimeSeconds(velto::mdb::DateTime time) {
    return static_cast<double>(time.seconds) + time.milliseconds / 1000.0;
}

std::string FormatIpv4(uint32_t networkOrder) {
    // Reading the bytes in memory order gives the dotted form on little-endian and big-endian
    // hosts alike, with no swap.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&networkOrder);
    char text[20];
    snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string StatusName(velto::mdb::Status status) {
    switch (status) {
        case velto::mdb::StatusDisconnected:
            return "disconnected";
        case velto::mdb::StatusSearching:
            return "searching";
        case velto::mdb::StatusReady:
            return "ready";
        case velto::mdb::StatusLoading:
            return "loading";
        case velto::mdb::StatusNoAccess:
            return "noAccess";
        case velto::mdb::StatusComplete:
            return "complete";
        case velto::mdb::StatusError:
            return "error";
    }
    // Placed after the switch rather than in a default case, so a value without a case is still
    // printed, as its number.
    return std::to_string(static_cast<long long>(status));
}

std::string EncodingName(unsigned int encoding) {
    const unsigned int kAudio = 0x400;
    std::string name;
    // The audio bit is taken out before the match and added back as a suffix: 0x404 gives
    // "MPEG-4+audio", 0x400 gives "-+audio" and 0x402 gives "2+audio".
    switch (encoding & ~kAudio) {
        case 0:
            name = "-";
            break;
        case 1:
            name = "MPEG-2";
            break;
        case 4:
            name = "MPEG-4";
            break;
        default:
            name = std::to_string(encoding & ~kAudio);
    }
    if (encoding & kAudio) name += "+audio";
    return name;
}

std::string EventTypeName(unsigned int type) {
    switch (type) {
        case velto::mdb::EventTypeNone:
            return "none";
        case velto::mdb::EventTypeCode448:
            return "code448";
        case velto::mdb::EventTypeCode451:
            return "code451";
        case velto::mdb::EventTypeCode2342:
            return "code2342";
        case velto::mdb::EventTypeCode450:
            return "code450";
        case velto::mdb::EventTypeOther:
            return "other";
    }
    return std::to_string(type);
}

std::string Hex32(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", static_cast<unsigned int>(value));
    return text;
}

namespace {

// Does not check its argument: callers must pass a scalar value, since a surrogate would be
// written as three invalid bytes. Example: U+20AC takes the third branch and becomes E2 82 AC.
void AppendUtf8(uint32_t codePoint, std::string* out) {
    if (codePoint < 0x80) {
        out->push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string Utf16ToUtf8(const unsigned short* units, size_t count) {
    const uint32_t kReplacement = 0xFFFD;
    std::string out;
    for (size_t i = 0; i < count && units[i] != 0; ++i) {
        uint32_t unit = units[i];
        // The bound is tested before units[i + 1] is read, so a high surrogate in the last unit
        // counts as unpaired. An unpaired one uses up a single unit, and the unit after it is
        // decoded on its own.
        if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
            uint32_t low = units[++i];
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(kReplacement, &out);
        } else {
            AppendUtf8(unit, &out);
        }
    }
    return out;
}

// Counts the bytes that are not continuation bytes, one for each code point in valid UTF-8.
// Combining and double-width characters count as one each, so columns holding them may not line up
// on screen.
size_t DisplayWidth(const std::string& utf8) {
    size_t width = 0;
    for (unsigned char byte : utf8) {
        if (!IsContinuation(byte)) ++width;
    }
    return width;
}

std::string FitWidth(const std::string& utf8, size_t width) {
    if (DisplayWidth(utf8) <= width) return utf8;
    // Without this, width - 1 below would wrap round to a huge number, and there is no room for
    // the "~" either.
    if (width == 0) return "";
    size_t kept = 0;
    size_t end = 0;
    while (end < utf8.size()) {
        if (!IsContinuation(static_cast<unsigned char>(utf8[end]))) {
            // Stops in front of a lead byte, so a sequence is never cut in half. One column is
            // left for the "~": "recording" at width 5 becomes "reco~".
            if (kept == width - 1) break;
            ++kept;
        }
        ++end;
    }
    return utf8.substr(0, end) + "~";
}

void AppendCodePoint(uint32_t codePoint, std::string* out) { AppendUtf8(codePoint, out); }

// `*pos` must be below the size of the text. It is moved on by one byte at once, and by the full
// length only after every check, so each early return leaves it just past the offending byte.
uint32_t NextCodePoint(const std::string& utf8, size_t* pos) {
    const uint32_t kReplacement = 0xFFFD;
    size_t at = *pos;
    unsigned char lead = static_cast<unsigned char>(utf8[at]);
    *pos = at + 1;
    if (lead < 0x80) return lead;
    size_t length;
    uint32_t value;
    uint32_t minimum;
    // The lead bytes C0 and C1 could only begin overlong forms, and those from F5 up only values
    // above U+10FFFF, so they fall through to the replacement along with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return kReplacement;
    }
    if (utf8.size() - at < length) return kReplacement;
    for (size_t i = 1; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(utf8[at + i]);
        if (!IsContinuation(byte)) return kReplacement;
        value = (value << 6) | (byte & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the end of Unicode. E0 80 AF decodes to
    // 0x2F, below the minimum of 0x800, so it yields U+FFFD; the next two calls meet 80 and AF and
    // yield one each.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kReplacement;
    }
    *pos = at + length;
    return value;
}

namespace {

// Newline and tab are among the characters below 0x20, so an escaped text stays on one line and
// cannot shift the columns of a table.
bool NeedsTerminalEscape(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFFFE ||
           c == 0xFFFF;
}

}  // namespace

std::string TerminalSafe(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        uint32_t c = NextCodePoint(utf8, &pos);
        if (!NeedsTerminalEscape(c)) {
            AppendUtf8(c, &out);
            continue;
        }
        char text[16];
        // Two hex digits are enough here, and four in the other branch, because
        // NeedsTerminalEscape picks nothing above 0xFFFF.
        if (c < 0x100) {
            snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned int>(c));
        } else {
            snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned int>(c));
        }
        out += text;
    }
    return out;
}

}  // namespace mdbwatch
