// Hand-made device payloads: little-endian integers, zero-terminated 8-bit and UTF-16 texts,
// and the record layouts of the replies and messages the decoders read.
#ifndef VELTO_TESTS_DECODE_PAYLOAD_BUILDER_H
#define VELTO_TESTS_DECODE_PAYLOAD_BUILDER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace velto {
namespace test {

class Payload {
public:
    Payload& U8(uint32_t value) {
        bytes_.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    Payload& U16(uint32_t value) { return U8(value).U8(value >> 8); }
    Payload& U32(uint32_t value) { return U16(value).U16(value >> 16); }
    // The text's bytes and a zero byte.
    Payload& Text(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return U8(0);
    }
    // Each character as one UTF-16 code unit, then a zero code unit.
    Payload& WideText(const std::u16string& text) {
        for (char16_t unit : text) U16(unit);
        return U16(0);
    }
    Payload& Raw(const std::vector<uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Payload& Raw(const Payload& other) { return Raw(other.Bytes()); }
    Payload& Fill(size_t count, uint8_t value = 0) {
        bytes_.insert(bytes_.end(), count, value);
        return *this;
    }
    // Drops bytes from the end, to cut a record short.
    Payload& Truncate(size_t size) {
        if (size < bytes_.size()) bytes_.resize(size);
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }
    operator const std::vector<uint8_t>&() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// One 16-byte file information record.
inline Payload FileInfoRecord(uint32_t begin, uint32_t end, uint32_t flags, uint32_t id) {
    return Payload().U32(begin).U32(end).U32(flags).U32(id);
}

// A track list record; `length` 0 writes the record's true length.
inline Payload TrackListRecord(uint16_t number, const std::vector<uint8_t>& address, uint8_t line,
                               const std::u16string& name, uint16_t length = 0) {
    Payload body;
    body.U16(number).Raw(address).U8(0xEE).U8(line).WideText(name);
    const uint16_t trueLength = static_cast<uint16_t>(body.Size() + 2);
    return Payload().U16(length != 0 ? length : trueLength).Raw(body);
}

// A 128-byte partition record; `name` holds up to 64 bytes (no terminator when 64).
inline Payload PartitionRecord(uint32_t id, const std::string& name, uint32_t size,
                               uint8_t encodingCode) {
    Payload record;
    record.U32(id);
    std::string field = name.substr(0, 64);
    field.resize(64, '\0');
    record.Raw(std::vector<uint8_t>(field.begin(), field.end()));
    record.U32(size).U32(0xAAAAAAAA).U8(encodingCode).U8(0xBB).U8(0xBB).U8(0xBB);
    record.U32(0xCCCCCCCC).U32(0xDDDDDDDD).Fill(40, 0xEE);
    return record;
}

// A table header: error text, row count, column count and the column names.
inline Payload TableHeader(uint32_t rows, uint32_t columns, const std::string& error = "",
                           size_t namesWritten = SIZE_MAX) {
    Payload header;
    header.Text(error).U32(rows).U32(columns);
    for (size_t i = 0; i < columns && i < namesWritten; ++i) header.Text("col" + std::to_string(i));
    return header;
}

// One row of the recorder's recording table: twelve texts.
struct RecorderRow {
    std::string number = "1";
    std::string codec = "MPEG4";
    std::string extra;
    std::string address = "10.1.2.3";
    std::string firstName = "Cam";
    std::string secondName = "1";
    std::string line = "2";
};

inline Payload RecorderRowCells(const RecorderRow& row) {
    Payload cells;
    cells.Text(row.number).Text("ignored").Text("skipped").Text(row.codec).Text(row.extra);
    cells.Text("s6").Text("s7").Text("s8").Text(row.address).Text(row.firstName);
    cells.Text(row.secondName).Text(row.line);
    return cells;
}

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_DECODE_PAYLOAD_BUILDER_H
