/*
 * Appends values to a growing byte buffer, with integers low byte first and text either in a fixed
 * field or ended by a zero.
 */
#include "sim/byte_writer.h"

#include <charconv>

namespace velto {
namespace sim {

void ByteWriter::UShort(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
}

void ByteWriter::ULong(uint32_t value) {
    const uint8_t little[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16),
                               static_cast<uint8_t>(value >> 24)};
    bytes_.insert(bytes_.end(), little, little + 4);
}

void ByteWriter::Raw(const void* data, size_t size) {
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
}

// Text longer than the field is cut without a mark, and text that fills it has no zero after it:
// in a field of 4, ab becomes a, b, 0, 0 and abcde becomes abcd.
void ByteWriter::FixedText(const std::string& text, size_t size) {
    const size_t used = text.size() < size ? text.size() : size;
    Raw(text.data(), used);
    Zeros(size - used);
}

void ByteWriter::String(const char* text, size_t size) {
    Raw(text, size);
    Octet(0);
}

void ByteWriter::Decimal(uint32_t value) {
    // Ten digits hold the largest 32-bit value, 4294967295, so to_chars cannot run out of room.
    char digits[10];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    String(digits, static_cast<size_t>(end.ptr - digits));
}

void ByteWriter::WString(const std::u16string& text) {
    for (char16_t unit : text) UShort(static_cast<uint16_t>(unit));
    UShort(0);
}

}  // namespace sim
}  // namespace velto
