// A bounded appender onto a zero-terminated text in a caller's buffer.
#ifndef VELTO_MDB_NVR_XML_TEXT_WRITER_H
#define VELTO_MDB_NVR_XML_TEXT_WRITER_H

#include <stddef.h>

// Appends parts to the text that the buffer already holds and never writes past the buffer's
// end. A part that does not fit in full is not written, nor is anything after it: the text stays
// zero-terminated and Complete() turns false, so that the caller can tell a cut document from a
// whole one. A buffer that holds no zero within its size is taken as full from the start and is
// not touched at all.
//
// Threading: one writer belongs to one call on one thread.
class CXmlTextWriter {
public:
    CXmlTextWriter(char* text, size_t size);
    CXmlTextWriter(const CXmlTextWriter&) = delete;
    CXmlTextWriter& operator=(const CXmlTextWriter&) = delete;

    void Append(const char* part);

    // True while every part appended so far has fitted.
    bool Complete() const { return !cut_; }

    // Cuts the text back to what it was when the writer was made (nothing when it was unusable).
    void Undo();

private:
    char* text_;
    size_t size_;
    size_t start_;
    size_t length_;
    bool cut_;
};

#endif  // VELTO_MDB_NVR_XML_TEXT_WRITER_H
