// Builds payload bytes in the protocol's layout: integers little-endian, 8-bit strings as their
// bytes and a zero byte, UTF-16 strings as little-endian code units and a zero unit.
#ifndef VELTO_SIM_BYTE_WRITER_H
#define VELTO_SIM_BYTE_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace velto {
namespace sim {

typedef std::vector<uint8_t> Bytes;

// Appends to a byte vector it owns. Not thread-safe.
class ByteWriter {
public:
    // Makes room for `size` more bytes, so that a long payload is not copied as it grows.
    void Reserve(size_t size) { bytes_.reserve(bytes_.size() + size); }
    void Octet(uint8_t value) { bytes_.push_back(value); }
    void UShort(uint16_t value);
    void ULong(uint32_t value);
    void Int(int32_t value) { ULong(static_cast<uint32_t>(value)); }
    void Raw(const void* data, size_t size);
    // `size` bytes: the text's first bytes, then zeros; a text of `size` bytes or more keeps
    // its first `size` bytes and no terminator.
    void FixedText(const std::string& text, size_t size);
    void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    void String(const std::string& text) { String(text.data(), text.size()); }
    // `size` bytes of `text` and a zero byte.
    void String(const char* text, size_t size);
    // The decimal digits of `value` as a string.
    void Decimal(uint32_t value);
    void WString(const std::u16string& text);

    size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }
    Bytes Take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_BYTE_WRITER_H
