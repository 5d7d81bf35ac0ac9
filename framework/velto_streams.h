// Payload streams of the protocol client.
//
// Byte order on the wire is little-endian for every integer; an 8-bit string is its bytes and a
// zero byte; a UTF-16 string is its code units (little-endian) and a zero code unit.
//
// Every read is bounds-checked: a read past the end of the data yields zeros (integers), copies
// only what remains (read), or stores what remains as a terminated string; none ever writes
// past the caller's limit or reads past the data.
#ifndef VELTO_FRAMEWORK_VELTO_STREAMS_H
#define VELTO_FRAMEWORK_VELTO_STREAMS_H

#include <string>
#include <vector>

#include "platform/platform.h"

namespace velto {

// An input stream over an owned buffer. Not thread-safe; one reader at a time.
class VeltoInputStream {
public:
    VeltoInputStream() = default;
    VeltoInputStream(const VeltoInputStream&) = delete;
    VeltoInputStream& operator=(const VeltoInputStream&) = delete;

    // Replaces the contents by an owned, zero-filled buffer of n bytes (n <= 0: empty) and
    // rewinds; the caller fills the buffer, which is then read from its start. Throws
    // std::bad_alloc, leaving the stream empty.
    unsigned char* allocBuffer(int n);
    // Replaces the contents by a copy of `size` bytes. Throws std::bad_alloc, leaving the
    // stream empty.
    void assign(const void* data, int size);
    // Replaces the contents by `bytes` themselves, without a copy, and rewinds; `bytes` is left
    // empty. Never allocates. At most INT_MAX bytes are readable.
    void adopt(std::vector<unsigned char>&& bytes);
    // Replaces the contents by the bytes of `from` not yet read, without a copy or an
    // allocation, and rewinds; `from` is left empty.
    void takeUnread(VeltoInputStream& from);

    // Number of bytes not yet read.
    int available() const;
    // Total size of the data.
    int size() const { return size_; }

    // Copies the next min(n, available()) bytes into `out`; returns the count copied.
    int read(void* out, int n);
    BYTE readOctet();
    WORD readUShort();
    DWORD readULong();
    LONG readInt();
    // Reads a zero-terminated string. Stores at most `limit` - 1 characters and a zero into
    // `out` (nothing when limit <= 0) and consumes the whole string, terminator included; at
    // the end of the data the string ends there.
    void readString(char* out, int limit);
    void readWString(unsigned short* out, int limit);

private:
    std::vector<unsigned char> bytes_;
    int size_ = 0;  // of bytes_, as the reads count
    int position_ = 0;
};

// An output stream that appends bytes.
class VeltoOutputStream {
public:
    VeltoOutputStream() = default;

    void write(const void* data, int size);
    void writeOctet(BYTE value);
    void writeUShort(WORD value);
    void writeULong(DWORD value);
    void writeInt(LONG value);
    void writeString(const char* text);             // with its zero byte
    void writeWString(const unsigned short* text);  // with its zero code unit

    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(bytes_.data());
    }
    int size() const { return static_cast<int>(bytes_.size()); }
    void clear() { bytes_.clear(); }

private:
    std::string bytes_;
};

}  // namespace velto

#endif  // VELTO_FRAMEWORK_VELTO_STREAMS_H
