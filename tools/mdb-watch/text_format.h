// The texts mdb-watch writes for the values of the public API: times, addresses, states,
// encodings and names.
#ifndef MDB_WATCH_TEXT_FORMAT_H
#define MDB_WATCH_TEXT_FORMAT_H

#include <velto/mdb/date_time.h>
#include <velto/mdb/status.h>

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace mdbwatch {

// How the text output writes times. The library's times are UTC.
enum class TimeZoneStyle {
    kUtc,    // "2024-03-04T07:08:09.123Z"
    kLocal,  // the host's local time with its offset: "2024-03-04T08:08:09.123+01:00"
};
// Set once, before any output (--local).
void SetTimeZoneStyle(TimeZoneStyle style);

// A time in the chosen style.
std::string FormatTime(velto::mdb::DateTime time);
// "2024-03-04T07:08:09.123Z" whatever the style: the library's text form with its zone.
std::string FormatUtcTime(velto::mdb::DateTime time);
// The time at `offsetSeconds` east of UTC, with the offset: "2024-03-04T08:08:09.123+01:00"
// (an offset that is not whole minutes is cut to them). In UTC with "Z" when the shifted time
// falls outside the library's range.
std::string FormatTimeAtOffset(velto::mdb::DateTime time, long offsetSeconds);
// A time as seconds since 2000-01-01, with the milliseconds as the fraction.
double TimeSeconds(velto::mdb::DateTime time);

// The dotted form of an IPv4 address held in network byte order (the first number of the
// dotted form in the lowest-addressed byte), as Track::GetAddress gives it.
std::string FormatIpv4(uint32_t networkOrder);

// "searching", "ready", "loading", "noAccess", "complete", "error", "disconnected"; the number
// for a value outside the enumeration.
std::string StatusName(velto::mdb::Status status);

// "MPEG-2", "MPEG-4", "-" for none, the number otherwise; "+audio" when bit 0x400 is set.
std::string EncodingName(unsigned int encoding);

// "code448", "code451", "code2342", "code450", "other", "none"; the number for another value.
std::string EventTypeName(unsigned int type);

// "0x1234ABCD".
std::string Hex32(uint32_t value);

// UTF-16 code units up to the first zero (at most `count`) as UTF-8; an unpaired surrogate
// becomes U+FFFD, so the result is always valid UTF-8.
std::string Utf16ToUtf8(const unsigned short* units, size_t count);

// The number of code points of a UTF-8 text, for column widths.
size_t DisplayWidth(const std::string& utf8);
// The text cut to at most `width` code points, the last one replaced by "~" when cut.
std::string FitWidth(const std::string& utf8, size_t width);

// The code point of the UTF-8 sequence at `*pos`, advancing `*pos` past it. A byte that does
// not start a valid, shortest sequence of a scalar value yields U+FFFD and advances by one, so
// every text decodes, and in time linear in its size.
uint32_t NextCodePoint(const std::string& utf8, size_t* pos);
// Appends the UTF-8 form of a scalar value.
void AppendCodePoint(uint32_t codePoint, std::string* out);

// A text from the device made safe to write to a terminal or a text file: control characters
// (C0, DEL, C1) become "\xHH"; the characters that reorder or break the lines around them
// (bidirectional embeddings, overrides and isolates, the line and paragraph separators) and
// the noncharacters U+FFFE and U+FFFF become "\uHHHH"; invalid UTF-8 becomes U+FFFD.
std::string TerminalSafe(const std::string& utf8);

}  // namespace mdbwatch

#endif  // MDB_WATCH_TEXT_FORMAT_H
