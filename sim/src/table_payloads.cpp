/*
 * Encodes tables as a header (error text, row count, column count, column names) followed by the
 * cells as strings, row after row. Recording tables are first turned into rows of cells and handed
 * to the general encoder, while event tables are written straight to the output. Cells match
 * columns by position alone, so each column list and the code that fills it must change together.
 * The dotted address helpers at the end convert between text and a 32-bit number.
 */
#include "sim/table_payloads.h"

#include <stdio.h>

namespace velto {
namespace sim {

namespace {

std::string Decimal(uint32_t value) { return std::to_string(value); }

}  // namespace

// The counts go out before any row, so the caller must then append exactly rowCount rows of
// columns.size() cells.
void AppendTableHeader(ByteWriter& out, const std::string& errorText, uint32_t rowCount,
                       const std::vector<std::string>& columns) {
    out.String(errorText);
    out.ULong(rowCount);
    out.ULong(static_cast<uint32_t>(columns.size()));
    for (const std::string& column : columns) out.String(column);
}

Bytes EncodeTable(const std::vector<std::string>& columns, const std::vector<TableRow>& rows) {
    ByteWriter out;
    AppendTableHeader(out, "", static_cast<uint32_t>(rows.size()), columns);
    for (const TableRow& row : rows) {
        // Nothing marks the end of a row, so a row with too few or too many cells would shift all
        // that follow.
        for (const std::string& cell : row) out.String(cell);
    }
    return out.Take();
}

// A failure has the same header as a table, with no rows and no columns.
Bytes EncodeTableError(const std::string& errorText) {
    ByteWriter out;
    AppendTableHeader(out, errorText, 0, {});
    return out.Take();
}

// Built once on the first call; the reference stays good for later calls. The order is that of
// RecordingTableCells.
const std::vector<std::string>& RecordingTableColumns() {
    static const std::vector<std::string> columns = {
        "recording.id",    "recording.name",      "recording.source_id", "recording.codec",
        "recording.audio", "recording.retention", "recording.created",   "source.id",
        "source.address",  "source.site",         "source.name",         "source.input",
    };
    return columns;
}

// sourceId appears twice, as recording.source_id and as source.id; camera fills source.name and
// line fills source.input.
TableRow RecordingTableCells(const RecordingTableRow& row) {
    return {
        Decimal(row.number),
        row.name,
        Decimal(row.sourceId),
        row.codec,
        row.audio,
        Decimal(row.retentionDays),
        FormatIsoTime(row.created),
        Decimal(row.sourceId),
        DottedAddress(row.address),
        row.site,
        row.camera,
        Decimal(row.line),
    };
}

Bytes EncodeRecordingTable(const std::vector<RecordingTableRow>& rows) {
    std::vector<TableRow> cells;
    cells.reserve(rows.size());
    for (const RecordingTableRow& row : rows) cells.push_back(RecordingTableCells(row));
    return EncodeTable(RecordingTableColumns(), cells);
}

// Both EventTableCells and EncodeEventTable follow this order, so a new column needs a change in
// all three.
const std::vector<std::string>& EventTableColumns() {
    static const std::vector<std::string> columns = {
        "event.time",      "event.id",       "event.code",     "event.recording_id",
        "event.source_id", "event.duration", "event.priority", "event.state",
        "event.user",      "event.text",     "event.data",     "event.acknowledged",
        "event.flags",
    };
    return columns;
}

// The literal cells are the same for every event: duration 0, priority 1, state closed, no user,
// no data, not acknowledged, flags 0.
TableRow EventTableCells(const EventTableRow& row) {
    return {
        FormatIsoTime(row.time),
        Decimal(row.id),
        Decimal(row.code),
        Decimal(row.recordingId),
        Decimal(row.sourceId),
        "0",
        "1",
        "closed",
        "",
        row.text,
        "",
        "0",
        "0",
    };
}

// The cells of EventTableCells, written one by one: a page of events is the busiest answer a
// recorder gives, and a row of thirteen strings per event cost more than the rest of it.
Bytes EncodeEventTable(const std::vector<EventTableRow>& rows) {
    ByteWriter out;
    AppendTableHeader(out, "", static_cast<uint32_t>(rows.size()), EventTableColumns());
    char time[kIsoTimeBufferSize];
    for (const EventTableRow& row : rows) {
        // The first argument is only the buffer's address, so the text is in place before String
        // runs, whichever argument is evaluated first.
        out.String(time, WriteIsoTime(row.time, time));
        out.Decimal(row.id);
        out.Decimal(row.code);
        out.Decimal(row.recordingId);
        out.Decimal(row.sourceId);
        // From here on each literal's length is given by hand and must match its text.
        out.String("0", 1);
        out.String("1", 1);
        out.String("closed", 6);
        out.String("", 0);
        out.String(row.text);
        out.String("", 0);
        out.String("0", 1);
        out.String("0", 1);
    }
    return out.Take();
}

// The highest byte comes first: 0xC0A80001 gives 192.168.0.1. The longest result, 15 characters,
// fits the buffer with its terminator.
std::string DottedAddress(uint32_t address) {
    char buffer[20];
    snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
             (address >> 8) & 0xFF, address & 0xFF);
    return buffer;
}

// Needs exactly four decimal parts with single dots between them and nothing after; leading zeros
// are allowed, so 010 is 10. `address` is written only on success.
bool ParseDottedAddress(const std::string& text, uint32_t* address) {
    uint32_t result = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        size_t digits = 0;
        uint32_t value = 0;
        // Stopping at three digits keeps value at 999 or less; a fourth digit then fails as a
        // missing dot or as trailing text.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        result = (result << 8) | value;
    }
    if (at != text.size()) return false;
    *address = result;
    return true;
}

}  // namespace sim
}  // namespace velto
