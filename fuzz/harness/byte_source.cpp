/*
 * Turns raw fuzz bytes into integers, byte runs, chunks and text, with each ByteSource read
 * advancing one shared position and clamping at the end.
 */
#include "fuzz/harness/byte_source.h"

#include <string.h>

#include <algorithm>

namespace velto {
namespace fuzz {

const char kChunkSeparator[] = "--next--";

uint8_t ByteSource::Byte() { return empty() ? 0 : data_[position_++]; }

uint16_t ByteSource::U16() {
    // Read in its own statement because the operands of | have no fixed evaluation order; hex
    // bytes 34 12 give 0x1234, a lone 34 gives 0x0034.
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
}

uint32_t ByteSource::U32() {
    const uint32_t low = U16();
    // Widened before the shift, since a promoted int could overflow.
    return low | static_cast<uint32_t>(U16()) << 16;
}

Bytes ByteSource::Take(size_t n) {
    const size_t count = std::min(n, remaining());
    Bytes run(data_ + position_, data_ + position_ + count);
    position_ += count;
    return run;
}

std::vector<Bytes> SplitChunks(const uint8_t* data, size_t size) {
    const uint8_t* separator = reinterpret_cast<const uint8_t*>(kChunkSeparator);
    const size_t separatorSize = strlen(kChunkSeparator);
    std::vector<Bytes> chunks;
    const uint8_t* end = data + size;
    const uint8_t* begin = data;
    for (;;) {
        const uint8_t* found = std::search(begin, end, separator, separator + separatorSize);
        // A trailing separator leaves begin at end, so one last empty chunk is added; empty input
        // also gives one.
        chunks.emplace_back(begin, found);
        if (found == end) break;
        begin = found + separatorSize;
    }
    return chunks;
}

std::string TextOf(const uint8_t* data, size_t size) {
    const void* zero = memchr(data, 0, size);
    const size_t length =
        zero == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace fuzz
}  // namespace velto
