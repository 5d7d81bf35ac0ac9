// Payloads a recorder sends, built byte by byte: little-endian integers and zero-terminated
// 8-bit texts.
#ifndef VELTO_TESTS_RECORDER_RECORDER_PAYLOADS_H
#define VELTO_TESTS_RECORDER_RECORDER_PAYLOADS_H

#include <stdint.h>

#include <string>
#include <vector>

#include <velto/mdb/date_time.h>

namespace velto {
namespace recorder_test {

class PayloadWriter {
public:
    PayloadWriter& Octet(uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    PayloadWriter& U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    PayloadWriter& Text(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The header in front of every recorder table: an empty error text, the counts, the names.
inline void WriteTableHeader(PayloadWriter& out, uint32_t rows, uint32_t columns) {
    out.Text("").U32(rows).U32(columns);
    for (uint32_t i = 0; i < columns; ++i) out.Text("column" + std::to_string(i));
}

// One row of the recording table, the twelve cells with what the worker reads from them.
struct RecordingRow {
    std::string number = "17";
    std::string description = "recording";
    std::string skipped3 = "skipped";
    std::string codec = "MPEG4";
    std::string extra = "";
    std::string skipped6 = "a";
    std::string skipped7 = "";
    std::string skipped8 = "c";
    std::string address = "10.1.2.3";
    std::string first = "Cam";
    std::string second = "1";
    std::string line = "2";
};

inline std::vector<uint8_t> RecordingTable(const std::vector<RecordingRow>& rows) {
    PayloadWriter out;
    WriteTableHeader(out, static_cast<uint32_t>(rows.size()), 12);
    for (const RecordingRow& row : rows) {
        out.Text(row.number).Text(row.description).Text(row.skipped3).Text(row.codec);
        out.Text(row.extra).Text(row.skipped6).Text(row.skipped7).Text(row.skipped8);
        out.Text(row.address).Text(row.first).Text(row.second).Text(row.line);
    }
    return out.Bytes();
}

// One row of an event table: its begin time as text and its code cell.
struct EventRow {
    std::string time;
    std::string code = "448";
};

// An event table whose header announces `declaredRows` rows (the rows given when negative).
inline std::vector<uint8_t> EventTable(const std::vector<EventRow>& rows, long declaredRows = -1) {
    PayloadWriter out;
    const uint32_t count =
        declaredRows < 0 ? static_cast<uint32_t>(rows.size()) : static_cast<uint32_t>(declaredRows);
    WriteTableHeader(out, count, 13);
    for (const EventRow& row : rows) {
        out.Text(row.time).Text("camera").Text(row.code);
        for (int cell = 4; cell <= 13; ++cell) out.Text("cell" + std::to_string(cell));
    }
    return out.Bytes();
}

struct Clip {
    std::string from;
    std::string to;
};

// A timeline reply text: the recording's members and the clips in "content". Begin times come
// in a "dateTime.iso8601" element, end times untagged, as recorders send both.
inline std::string TimelineText(const std::vector<Clip>& clips) {
    std::string text =
        "<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
        "<member><name>content</name><value><array><data>";
    for (const Clip& clip : clips) {
        text += "<value><struct><member><name>from</name><value><dateTime.iso8601>" + clip.from +
                "</dateTime.iso8601></value></member><member><name>to</name><value>" + clip.to +
                "</value></member><member><name>backup</name><value><boolean>0</boolean>"
                "</value></member></struct></value>";
    }
    text += "</data></array></value></member></struct></value>";
    return text;
}

// A text and its terminating zero, as recorders send their texts.
inline std::vector<uint8_t> TextPayload(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// The text of the time `seconds` after 2024-03-05T10:00:00.000 plus `milliseconds`.
inline std::string TimeAfter(unsigned long seconds, unsigned short milliseconds = 0) {
    mdb::DateTime time;
    time = "2024-03-05T10:00:00.000";
    time += static_cast<ULONG>(seconds);
    time.milliseconds = milliseconds;
    char text[24];
    time.Format(text);
    return text;
}

inline std::string TimeText(mdb::DateTime time) {
    char text[24];
    time.Format(text);
    return text;
}

// One entry of a recorder change notice: the track number and the changed stretch.
struct ChangeEntry {
    std::string number;
    std::string start;
    std::string end;
};

// The recorder change notice: a text, an octet, the entry count, the count of texts in front
// of the entries, those texts, and four texts per entry.
inline std::vector<uint8_t> ChangeNotice(const std::vector<ChangeEntry>& entries,
                                         const std::vector<std::string>& leadingTexts = {}) {
    PayloadWriter out;
    out.Text("recordings").Octet(1);
    out.U32(static_cast<uint32_t>(entries.size())).U32(static_cast<uint32_t>(leadingTexts.size()));
    for (const std::string& text : leadingTexts) out.Text(text);
    for (const ChangeEntry& entry : entries) {
        out.Text(entry.number).Text(entry.start).Text(entry.end).Text("unused");
    }
    return out.Bytes();
}

}  // namespace recorder_test
}  // namespace velto

#endif  // VELTO_TESTS_RECORDER_RECORDER_PAYLOADS_H
