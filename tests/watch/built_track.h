// A Track the tests fill through its protected members, as the library fills its own, so that
// the tool's formatting can be checked on tracks of known content.
#ifndef VELTO_TESTS_WATCH_BUILT_TRACK_H
#define VELTO_TESTS_WATCH_BUILT_TRACK_H

#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace watchtest {

// Setters write the inherited fields directly and do no checks, so a test can also build contents
// that a real device would not send.
class BuiltTrack : public velto::mdb::Track {
public:
    explicit BuiltTrack(uint32_t number, const std::u16string& name = u"") {
        // Assigned in the body because a constructor's initializer list cannot name inherited
        // members. In here, name means the parameter, which hides the inherited array, so SetName
        // does the copying.
        id = number;
        SetName(name);
        status = velto::mdb::StatusComplete;
    }

    void SetName(const std::u16string& text) {
        // Keeps one of the 260 units for the terminator: a text of 300 units is cut to 259 and the
        // zero goes to name[259]. Units after the terminator keep their old values.
        size_t count = text.size() < 259 ? text.size() : 259;
        for (size_t i = 0; i < count; ++i) name[i] = static_cast<WORD>(text[i]);
        name[count] = 0;
    }
    // Fills all 260 code units, leaving out the terminating zero.
    void FillNameWithoutTerminator(WORD unit) {
        // Code that reads this name must stop at the array's length, as no zero ends it. A later
        // SetName puts a terminator back.
        for (WORD& code : name) code = unit;
    }
    // The address is stored as given, so the caller must already have it in network byte order.
    void SetSource(uint32_t networkOrderAddress, uint16_t videoLine) {
        address = networkOrderAddress;
        line = videoLine;
    }
    void SetEncoding(uint16_t value) { encoding = value; }
    void SetStatus(velto::mdb::Status value) { status = value; }
    void SetModified(bool value) { modified = value; }

    void SetRecordings(const std::vector<velto::mdb::Recording>& list) {
        // Must come before the loop, which writes to recordings[0] up to the last index of the
        // list.
        AllocRecordings(static_cast<int>(list.size()));
        for (size_t i = 0; i < list.size(); ++i) recordings[i] = list[i];
    }
    void SetEvents(const std::vector<velto::mdb::Event>& list) {
        AllocEvents(static_cast<int>(list.size()));
        for (size_t i = 0; i < list.size(); ++i) events[i] = list[i];
    }
};

// Times are seconds counted as kMarch4 is, with the milliseconds passed apart: kMarch4 + 60 and
// 250 stand for one minute and 250 ms after that midnight. Encoding, flags and offset are fixed,
// so that the expected text depends on the arguments alone.
inline velto::mdb::Recording MakeRecording(uint32_t id, uint32_t begin, uint32_t end,
                                           uint16_t beginMs = 0, uint16_t endMs = 0) {
    velto::mdb::Recording recording;
    recording.id = id;
    recording.begin = velto::mdb::DateTime(begin, beginMs);
    recording.end = velto::mdb::DateTime(end, endMs);
    recording.encoding = 4;
    recording.flags = 0x20800000;
    recording.utcOffset = 900;
    return recording;
}

inline velto::mdb::Event MakeEvent(uint32_t id, velto::mdb::EventType type, uint32_t at,
                                   uint16_t ms = 0) {
    velto::mdb::Event event;
    event.id = id;
    event.type = type;
    // Begin and end get the same instant, so the event has no duration.
    event.begin = velto::mdb::DateTime(at, ms);
    event.end = velto::mdb::DateTime(at, ms);
    return event;
}

// 2024-03-04T00:00:00 in seconds since 2000-01-01.
constexpr uint32_t kMarch4 = 762825600;

}  // namespace watchtest

#endif  // VELTO_TESTS_WATCH_BUILT_TRACK_H
