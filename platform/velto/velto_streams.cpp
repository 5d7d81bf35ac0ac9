// Payload streams: little-endian integers and zero-terminated strings, every read bounds-checked.
#include "framework/velto_streams.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <utility>

namespace velto {

unsigned char* VeltoInputStream::allocBuffer(int n) {
    // The old buffer goes first, so that a failed allocation leaves the stream empty.
    std::vector<unsigned char>().swap(bytes_);
    size_ = 0;
    position_ = 0;
    if (n <= 0) return nullptr;
    bytes_.assign(static_cast<size_t>(n), 0);
    size_ = n;
    return bytes_.data();
}

void VeltoInputStream::assign(const void* data, int size) {
    unsigned char* buffer = allocBuffer(size);
    if (buffer != nullptr && data != nullptr) memcpy(buffer, data, size);
}

void VeltoInputStream::adopt(std::vector<unsigned char>&& bytes) {
    bytes_.swap(bytes);
    std::vector<unsigned char>().swap(bytes);
    size_ = static_cast<int>(std::min<size_t>(bytes_.size(), INT_MAX));
    position_ = 0;
}

void VeltoInputStream::takeUnread(VeltoInputStream& from) {
    // The bytes already read are moved out of the way in place: nothing is allocated.
    std::vector<unsigned char> unread;
    unread.swap(from.bytes_);
    unread.erase(unread.begin(), unread.begin() + from.position_);
    unread.resize(static_cast<size_t>(from.size_ - from.position_));
    from.size_ = 0;
    from.position_ = 0;
    adopt(std::move(unread));
}

int VeltoInputStream::available() const { return size_ - position_; }

int VeltoInputStream::read(void* out, int n) {
    const int count = std::min(std::max(n, 0), available());
    if (count > 0) {
        memcpy(out, bytes_.data() + position_, count);
        position_ += count;
    }
    return count;
}

namespace {

// Reads a little-endian integer of `width` bytes; past the end it is 0 and the rest is consumed.
DWORD ReadLittleEndian(const unsigned char* data, int size, int* position, int width) {
    if (size - *position < width) {
        *position = size;
        return 0;
    }
    DWORD value = 0;
    // Starts at the highest byte: 34 12 gives 0x12 first, then 0x1234.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | data[*position + i];
    *position += width;
    return value;
}

}  // namespace

BYTE VeltoInputStream::readOctet() {
    return static_cast<BYTE>(ReadLittleEndian(bytes_.data(), size_, &position_, 1));
}

WORD VeltoInputStream::readUShort() {
    return static_cast<WORD>(ReadLittleEndian(bytes_.data(), size_, &position_, 2));
}

DWORD VeltoInputStream::readULong() {
    return ReadLittleEndian(bytes_.data(), size_, &position_, 4);
}

LONG VeltoInputStream::readInt() { return static_cast<LONG>(readULong()); }

void VeltoInputStream::readString(char* out, int limit) {
    int stored = 0;
    while (position_ < size_) {
        const char c = static_cast<char>(bytes_[position_++]);
        if (c == '\0') break;
        if (stored < limit - 1) out[stored++] = c;
    }
    if (limit > 0) out[stored] = '\0';
}

void VeltoInputStream::readWString(unsigned short* out, int limit) {
    int stored = 0;
    while (position_ < size_) {
        // A lone trailing byte is no code unit: the string ends with the data.
        if (size_ - position_ < 2) {
            position_ = size_;
            break;
        }
        const unsigned short unit =
            static_cast<unsigned short>(bytes_[position_] | (bytes_[position_ + 1] << 8));
        position_ += 2;
        if (unit == 0) break;
        if (stored < limit - 1) out[stored++] = unit;
    }
    if (limit > 0) out[stored] = 0;
}

void VeltoOutputStream::write(const void* data, int size) {
    if (data == nullptr || size <= 0) return;
    bytes_.append(static_cast<const char*>(data), static_cast<size_t>(size));
}

void VeltoOutputStream::writeOctet(BYTE value) { bytes_.push_back(static_cast<char>(value)); }

void VeltoOutputStream::writeUShort(WORD value) {
    writeOctet(static_cast<BYTE>(value));
    writeOctet(static_cast<BYTE>(value >> 8));
}

// 0x12345678 is written as 78 56 34 12.
void VeltoOutputStream::writeULong(DWORD value) {
    writeUShort(static_cast<WORD>(value));
    writeUShort(static_cast<WORD>(value >> 16));
}

void VeltoOutputStream::writeInt(LONG value) { writeULong(static_cast<DWORD>(value)); }

void VeltoOutputStream::writeString(const char* text) {
    // A null text is written like an empty one, as the terminator alone.
    if (text != nullptr) bytes_.append(text);
    writeOctet(0);
}

void VeltoOutputStream::writeWString(const unsigned short* text) {
    for (; text != nullptr && *text != 0; ++text) writeUShort(*text);
    writeUShort(0);
}

}  // namespace velto
