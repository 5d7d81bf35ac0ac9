/*
 * Appends parts behind a latch: once cut_ is set, a later part is refused even if it would fit.
 */
#include "mdb/nvr/xml_text_writer.h"

#include <string.h>

namespace {

// strnlen is not in every C library we build against; this is its bounded scan.
size_t BoundedLength(const char* text, size_t size) {
    const void* zero = memchr(text, 0, size);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
}

}  // namespace

CXmlTextWriter::CXmlTextWriter(char* text, size_t size)
    : text_(text), size_(size), start_(0), length_(0), cut_(true) {
    if (text_ == nullptr || size_ == 0) return;
    length_ = BoundedLength(text_, size_);
    start_ = length_;
    // Without a zero, start_ equals size_ too, which tells Undo to leave the buffer alone.
    cut_ = length_ == size_;
}

void CXmlTextWriter::Append(const char* part) {
    if (cut_ || part == nullptr) return;
    const size_t n = strlen(part);
    // The zero needs a byte: with size 8 and length 5, two characters fit, three do not.
    if (n >= size_ - length_) {
        cut_ = true;
        return;
    }
    memcpy(text_ + length_, part, n + 1);
    length_ += n;
}

void CXmlTextWriter::Undo() {
    if (text_ == nullptr || start_ == size_) return;
    text_[start_] = '\0';
    length_ = start_;
}
