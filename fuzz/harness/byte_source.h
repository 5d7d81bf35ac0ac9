// Reads one fuzz input as the values a target needs. No read fails: past the end every number
// is 0 and every byte run is empty, so that any input is a complete, valid script.
#ifndef VELTO_FUZZ_HARNESS_BYTE_SOURCE_H
#define VELTO_FUZZ_HARNESS_BYTE_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace velto {
namespace fuzz {

typedef std::vector<uint8_t> Bytes;

// Splits multi-reply inputs: the parts between separators answer successive requests.
extern const char kChunkSeparator[];

class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    size_t remaining() const { return size_ - position_; }

    uint8_t Byte();
    uint16_t U16();  // little-endian, as on the wire
    uint32_t U32();
    // The next min(n, remaining()) bytes.
    Bytes Take(size_t n);
    // A run whose length is the next byte.
    Bytes ShortRun() { return Take(Byte()); }
    Bytes Rest() { return Take(remaining()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// The parts of `data` between occurrences of kChunkSeparator; an input without one is one part.
std::vector<Bytes> SplitChunks(const uint8_t* data, size_t size);

// The bytes as a zero-terminated text: everything up to the first zero byte.
std::string TextOf(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_BYTE_SOURCE_H
