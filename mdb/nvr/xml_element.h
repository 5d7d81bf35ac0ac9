// Reading one element of the XML value syntax: a scalar's content or a member's name.
#ifndef VELTO_MDB_NVR_XML_ELEMENT_H
#define VELTO_MDB_NVR_XML_ELEMENT_H

#include <stddef.h>

// Reads one element: either untagged content (the text up to the next "<" or the end, which is
// given), or "<tag>content</tag>" (the position after the closing tag is given). The content
// can hold no "<". Gives null when an argument is null, the opening tag is not at `text` or no
// closing tag follows the content. The content is copied into `out`, zero-terminated; a content
// that does not fit in `outSize` bytes is not cut but makes the document malformed
// (CXmlVeltoError): a cut number, time or name would be taken as another value.
const char* ReadElement(const char* text, const char* tag, char* out, size_t outSize);

template <size_t N>
const char* ReadElement(const char* text, const char* tag, char (&out)[N]) {
    return ReadElement(text, tag, out, N);
}

#endif  // VELTO_MDB_NVR_XML_ELEMENT_H
