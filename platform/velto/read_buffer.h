// The buffer a TCP link reads the socket into: small while the connection is quiet, larger while
// bytes stream in.
//
// Every connection always has a read outstanding, so its buffer is held for the connection's
// whole life; a host with a thousand devices holds a thousand of them. The buffer therefore
// starts at kFirstSize and is sized anew after every read: twice as large when a read filled it
// (bytes stream in), at least large enough for the rest of a frame that is arriving (its length
// word says how much is to come: a reply of 15 KB takes two reads, not one per doubling, and
// each read is a kernel call, a costly one under Wine), both up to kLargestSize; it keeps its
// size while reads bring large frames, and goes back to kFirstSize once a read brings less than
// that and no frame waits for more: a quiet connection holds 4 KB, not 64 KB. Its bytes are
// never zero-filled: a read only ever exposes the `count` bytes the socket wrote into it.
//
// Threading: one thread at a time (the link's strand).
#ifndef VELTO_PLATFORM_VELTO_READ_BUFFER_H
#define VELTO_PLATFORM_VELTO_READ_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace velto {
namespace client {

class ReadBuffer {
public:
    static constexpr size_t kFirstSize = 4 * 1024;
    static constexpr size_t kLargestSize = 64 * 1024;

    // Throws std::bad_alloc.
    ReadBuffer();

    uint8_t* data() { return bytes_.get(); }
    size_t size() const { return size_; }

    // Called once the bytes of a read of `count` bytes have been used, with the bytes the frame
    // then held in part still needs (`missing`, 0 when none is): sizes the buffer for the next
    // read. Throws std::bad_alloc (the buffer is then unchanged).
    void afterRead(size_t count, size_t missing);

private:
    void resize(size_t size);

    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_READ_BUFFER_H
