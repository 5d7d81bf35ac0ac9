/*
 * Picks the size of the next read from how the last one went, and replaces the memory only when
 * that size changes.
 */
#include "platform/velto/read_buffer.h"

namespace velto {
namespace client {

constexpr size_t ReadBuffer::kFirstSize;
constexpr size_t ReadBuffer::kLargestSize;

ReadBuffer::ReadBuffer() { resize(kFirstSize); }

void ReadBuffer::afterRead(size_t count, size_t missing) {
    // Example: a full 4 KB read with 11 KB missing doubles to 8 KB, then the loop reaches 16 KB.
    size_t want = size_;
    if (count >= size_) {
        want = size_ * 2 < kLargestSize ? size_ * 2 : kLargestSize;
    } else if (count < kFirstSize && missing == 0) {
        want = kFirstSize;
    }
    while (want < missing && want < kLargestSize) want *= 2;
    if (want != size_) resize(want);
}

void ReadBuffer::resize(size_t size) {
    // Default-initialised, not value-initialised: the bytes are not written until a read.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    bytes_ = std::move(bytes);
    size_ = size;
}

}  // namespace client
}  // namespace velto
