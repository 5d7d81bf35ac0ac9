#include "mdb-watch/time_range.h"

#include <ctype.h>

#include <algorithm>
#include <chrono>

#include "mdb-watch/console.h"

namespace mdbwatch {

namespace {

constexpr long long kMillisPerDay = 86400000LL;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    // January and February count as months 10 and 11 of the year before, so that a leap day is the
    // last day of its year and needs no special case. For 2000-01-01 the year becomes 1999, the
    // era 4, the year of the era 399 and the day of the year 306; the result is 10957 days.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down. January
    // and February of year 0 get here as -1 and must fall in era -1.
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long yearOfEra = year - era * 400;
    long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

unsigned DaysInMonth(long long year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must be 1 to 12, as it indexes the table; ParseTimeText checks that first.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits at `*pos`.
bool Digits(const std::string& text, size_t* pos, size_t count, unsigned* value) {
    // The subtraction is unsigned, so `*pos` must not be past the end of the text. On failure
    // neither `*pos` nor `*value` is changed.
    if (text.size() - *pos < count) return false;
    unsigned result = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[*pos + i];
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    *pos += count;
    *value = result;
    return true;
}

// Steps over `c` when it is the next character and otherwise leaves `*pos` alone, so callers can
// try alternatives or optional parts one after another.
bool Take(const std::string& text, size_t* pos, char c) {
    if (*pos >= text.size() || text[*pos] != c) return false;
    ++*pos;
    return true;
}

// The zone at `*pos`: "Z", "+HH:MM", "+HHMM", "+HH" or their "-" forms; minutes east of UTC.
bool Zone(const std::string& text, size_t* pos, long long* minutesEast) {
    if (Take(text, pos, 'Z') || Take(text, pos, 'z')) {
        *minutesEast = 0;
        return true;
    }
    if (*pos >= text.size() || (text[*pos] != '+' && text[*pos] != '-')) return false;
    // The sign is remembered and applied to the sum at the end, so that it covers the minutes too:
    // "-0530" gives -(5 * 60 + 30) = -330.
    bool west = text[(*pos)++] == '-';
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!Digits(text, pos, 2, &hours) || hours > 23) return false;
    // The minutes may be absent, but once anything follows the hours it must be two digits, with
    // or without a colon: "+01" and "+0100" pass, "+01:" does not.
    if (*pos < text.size()) {
        Take(text, pos, ':');
        if (!Digits(text, pos, 2, &minutes) || minutes > 59) return false;
    }
    *minutesEast = (west ? -1 : 1) * static_cast<long long>(hours * 60 + minutes);
    return true;
}

// UTC milliseconds of a local wall time, at the host's offset then.
long long LocalToUtc(long long wallMillis) {
    long long guess = wallMillis;
    // The offset depends on the UTC time that is being sought, so the wall time is first taken as
    // UTC and then corrected twice. Where the offset goes from +1 to +2 hours at 01:00 UTC, a wall
    // time of 01:30 that day first finds +2 and gives 23:30 of the day before; the offset there is
    // +1, and the second pass gives the right 00:30.
    for (int i = 0; i < 2; ++i) {
        long offset = 0;
        long long unixSeconds = guess / 1000 + kUnixSecondsAt2000;
        // Without an offset from the host the wall time is taken as UTC.
        if (!LocalUtcOffset(unixSeconds, &offset)) return wallMillis;
        guess = wallMillis - static_cast<long long>(offset) * 1000;
    }
    return guess;
}

}  // namespace

long long MillisOf(velto::mdb::DateTime time) {
    // Widened before multiplying, because seconds near the end of the 32-bit range times 1000 need
    // 64 bits.
    return static_cast<long long>(time.seconds) * 1000 + time.milliseconds;
}

velto::mdb::DateTime DateTimeOf(long long millis) {
    // Clamped before the casts, which would otherwise wrap: -1 becomes the first time, and
    // kLastMillis + 1, which ParseTimeText can return, becomes the last.
    millis = std::max(kFirstMillis, std::min(kLastMillis, millis));
    return velto::mdb::DateTime(static_cast<ULONG>(millis / 1000),
                                static_cast<USHORT>(millis % 1000));
}

bool Overlaps(const TimeRange& range, long long begin, long long end) {
    if (end < begin) std::swap(begin, end);
    // A record of no length needs its own test, because the one below would drop an instant
    // exactly at the start. For the range [1000, 2000) an instant at 1000 is in and one at 2000 is
    // out, while a record from 500 to 1000 only touches the range and is out.
    if (begin == end) return begin >= range.from && begin < range.to;
    return begin < range.to && end > range.from;
}

// Reads from left to right: the date, the time of day if there is one, then the zone. `wall`
// collects the time as written, and only the last step turns it into UTC. `*millis` is left alone
// when the text is refused.
bool ParseTimeText(const std::string& text, ZoneOfPlainTimes zone, bool endOfDay,
                   long long* millis) {
    // The longest accepted form, with milliseconds and "+01:00", has 29 characters.
    if (text.size() > 40) return false;
    size_t pos = 0;
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (!Digits(text, &pos, 4, &year) || !Take(text, &pos, '-') || !Digits(text, &pos, 2, &month) ||
        !Take(text, &pos, '-') || !Digits(text, &pos, 2, &day)) {
        return false;
    }
    // The month is tested before the day, since DaysInMonth must not be called with a month
    // outside 1 to 12.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    // Both counts start at 1970, so their difference starts at 2000: 2024-03-04 gives 19786 -
    // 10957 = 8829. Earlier dates come out negative and are refused by the range check at the end.
    long long days = DaysFromCivil(year, month, day) - DaysFromCivil(2000, 1, 1);
    long long wall = days * kMillisPerDay;
    bool dateOnly = pos == text.size();
    if (!dateOnly) {
        if (!Take(text, &pos, 'T') && !Take(text, &pos, 't') && !Take(text, &pos, ' ')) {
            return false;
        }
        unsigned hour = 0;
        unsigned minute = 0;
        unsigned second = 0;
        unsigned fraction = 0;
        if (!Digits(text, &pos, 2, &hour) || hour > 23 || !Take(text, &pos, ':') ||
            !Digits(text, &pos, 2, &minute) || minute > 59) {
            return false;
        }
        // Seconds are optional, and a fraction can follow only them.
        if (Take(text, &pos, ':')) {
            if (!Digits(text, &pos, 2, &second) || second > 59) return false;
            if (Take(text, &pos, '.')) {
                // One to three digits of the second.
                size_t start = pos;
                // The first digit is worth 100 ms, the next 10, the third 1, so ".5" is 500 and
                // ".25" is 250. A fourth digit is left unread and then fails as a zone.
                unsigned scale = 100;
                while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos])) &&
                       pos - start < 3) {
                    fraction += static_cast<unsigned>(text[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == start) return false;
            }
        }
        wall += (hour * 3600LL + minute * 60LL + second) * 1000 + fraction;
    } else if (endOfDay) {
        // The start of the next day rather than the last millisecond, because a TimeRange does not
        // include its end.
        wall += kMillisPerDay;
    }
    long long result;
    // With the text used up there was no zone, so the caller's choice decides; a zone in the text
    // overrides it.
    if (pos == text.size()) {
        result = zone == ZoneOfPlainTimes::kLocal ? LocalToUtc(wall) : wall;
    } else {
        long long minutesEast = 0;
        if (dateOnly || !Zone(text, &pos, &minutesEast) || pos != text.size()) return false;
        // East of UTC the clocks are ahead, so the offset is taken off: 07:00+01:00 is 06:00 UTC.
        result = wall - minutesEast * 60000;
    }
    // The end of the last day may lie one past the last millisecond.
    if (result < kFirstMillis || result > kLastMillis + 1) return false;
    *millis = result;
    return true;
}

// Adds up pairs of a number and a unit, in whatever order and also repeated: "1h30m" is 3600000 +
// 1800000 = 5400000. A part may be zero as long as the sum is not.
bool ParseDuration(const std::string& text, long long* millis) {
    if (text.empty() || text.size() > 32) return false;
    long long total = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        long long number = 0;
        while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
            number = number * 10 + (text[pos] - '0');
            // Checked at each digit, so that the next multiplication by 10 cannot overflow however
            // many digits follow.
            if (number > kLastMillis) return false;
            ++pos;
        }
        // Refuses a unit without a number ("h") and a number without a unit ("90"); it also makes
        // sure that there is a character for the switch to read.
        if (pos == start || pos == text.size()) return false;
        long long unit;
        switch (text[pos++]) {
            case 's':
                unit = 1000;
                break;
            case 'm':
                unit = 60000;
                break;
            case 'h':
                unit = 3600000;
                break;
            case 'd':
                unit = kMillisPerDay;
                break;
            case 'w':
                unit = 7 * kMillisPerDay;
                break;
            default:
                return false;
        }
        // Dividing the limit avoids a product that is too large: 7101 weeks pass, 7102 do not.
        if (number > kLastMillis / unit) return false;
        total += number * unit;
        if (total > kLastMillis) return false;
    }
    if (total == 0) return false;
    *millis = total;
    return true;
}

long long NowMillis() {
    long long unixMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    // The system clock counts from 1970, hence the shift. The result is not clamped, so a host
    // clock set before 2000 gives a negative time.
    return unixMillis - kUnixSecondsAt2000 * 1000;
}

// Changed recordings are judged by their new times, the only ones a change holds. Removals are
// bare ids with no time to test, and the two counts still tell of the whole track.
TrackChange RestrictChange(const TrackChange& change, const TimeRange& range) {
    if (!range.Active()) return change;
    TrackChange restricted = change;
    auto keep = [&](std::vector<RecordingSnapshot>* recordings) {
        recordings->erase(std::remove_if(recordings->begin(), recordings->end(),
                                         [&](const RecordingSnapshot& r) {
                                             return !Overlaps(range, MillisOf(r.begin),
                                                              MillisOf(r.end));
                                         }),
                          recordings->end());
    };
    keep(&restricted.recordingsAdded);
    keep(&restricted.recordingsChanged);
    restricted.eventsAdded.erase(
        std::remove_if(restricted.eventsAdded.begin(), restricted.eventsAdded.end(),
                       [&](const EventSnapshot& e) {
                           return !Overlaps(range, MillisOf(e.begin), MillisOf(e.end));
                       }),
        restricted.eventsAdded.end());
    return restricted;
}

// Removals count too, so a change cut to a range can still list something when all its added and
// changed records fell away.
bool ListsAnyRecord(const TrackChange& change) {
    return !change.recordingsAdded.empty() || !change.recordingsChanged.empty() ||
           !change.recordingsRemoved.empty() || !change.eventsAdded.empty();
}

bool RecordingSpanIn(const TrackSnapshot& track, const TimeRange& range,
                     velto::mdb::DateTime* firstBegin, velto::mdb::DateTime* lastEnd) {
    bool any = false;
    long long low = 0;
    long long high = 0;
    for (const RecordingSnapshot& recording : track.recordings) {
        long long begin = MillisOf(recording.begin);
        long long end = MillisOf(recording.end);
        // Overlaps would accept either order, but the cutting and the comparisons below need begin
        // before end.
        if (end < begin) std::swap(begin, end);
        if (!Overlaps(range, begin, end)) continue;
        // Cut to the range: for [1000, 5000), recordings from 500 to 2000 and from 3000 to 6000
        // give 1000 and 5000.
        begin = std::max(begin, range.from);
        end = std::min(end, range.to);
        // `any` marks the first match; without it the initial 0 would win as the earliest begin.
        if (!any || begin < low) low = begin;
        if (!any || end > high) high = end;
        any = true;
    }
    if (!any) return false;
    *firstBegin = DateTimeOf(low);
    *lastEnd = DateTimeOf(high);
    return true;
}

}  // namespace mdbwatch
