// Tables a recorder answers with: the recording table (0xE0040C30) and the event table
// (0xE0101030). A table is a header (an error text, the row count, the column count and one
// name per column) followed by the rows, every item an 8-bit string.
#ifndef VELTO_SIM_TABLE_PAYLOADS_H
#define VELTO_SIM_TABLE_PAYLOADS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/byte_writer.h"
#include "sim/sim_time.h"

namespace velto {
namespace sim {

constexpr size_t kRecordingTableColumns = 12;
constexpr size_t kEventTableColumns = 13;
constexpr size_t kEventPageRows = 256;

typedef std::vector<std::string> TableRow;

void AppendTableHeader(ByteWriter& out, const std::string& errorText, uint32_t rowCount,
                       const std::vector<std::string>& columns);
// The header and the rows as given.
Bytes EncodeTable(const std::vector<std::string>& columns, const std::vector<TableRow>& rows);
// A table that reports an error: the error text, no rows and no columns.
Bytes EncodeTableError(const std::string& errorText);

// One recording of a recorder joined with its source.
struct RecordingTableRow {
    uint32_t number = 0;         // 1: the recording number
    std::string name;            // 2
    uint32_t sourceId = 0;       // 3 and 8
    std::string codec;           // 4: "MPEG4", "Mpeg2", ...
    std::string audio;           // 5: empty for none
    uint32_t retentionDays = 0;  // 6
    SimTime created = 0;         // 7
    uint32_t address = 0;        // 9, written dotted; a.b.c.d as (a << 24) | ... | d
    std::string site;            // 10: the first part of the display name
    std::string camera;          // 11: the second part
    uint32_t line = 0;           // 12: the video line
};

const std::vector<std::string>& RecordingTableColumns();
TableRow RecordingTableCells(const RecordingTableRow& row);
Bytes EncodeRecordingTable(const std::vector<RecordingTableRow>& rows);

// One event of a recorder.
struct EventTableRow {
    SimTime time = 0;          // 1, in the text form "YYYY-MM-DDTHH:MM:SS.mmm"
    uint32_t id = 0;           // 2
    uint32_t code = 0;         // 3: 448, 450, 451, 2342, ...
    uint32_t recordingId = 0;  // 4
    uint32_t sourceId = 0;     // 5
    std::string text;          // 10
};

const std::vector<std::string>& EventTableColumns();
TableRow EventTableCells(const EventTableRow& row);
Bytes EncodeEventTable(const std::vector<EventTableRow>& rows);

std::string DottedAddress(uint32_t address);
// "a.b.c.d" with four numbers 0..255; false for anything else.
bool ParseDottedAddress(const std::string& text, uint32_t* address);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_TABLE_PAYLOADS_H
