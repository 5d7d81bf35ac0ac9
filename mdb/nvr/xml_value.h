// The XML value codec: one value of the XML-RPC value syntax, written and read as XML text.
//
// Only single value elements are handled ("<value>" ... "</value>"). The reader is strict and
// positional: it compares tags at exact positions, skips nothing between tags except what stands
// between a value's content and "</value>" (white space, in practice), decodes no character
// references and is not a general XML parser. Texts are zero-terminated 8-bit text.
//
// Reading gives the position just after what was read. A reader gives null when the text at its
// position is not what it reads, and raises CXmlVeltoError when the document is malformed.
//
// Writing appends to the zero-terminated text in a caller's buffer and never past the buffer's
// end: the size travels with the text (a CXmlTextWriter, or the array the caller passes); there is
// deliberately no form that takes a bare pointer. A value that does not fit leaves the text as it
// was and is reported by a false result, so that no cut document is ever sent.
//
// Threading: no shared state and no locks; a value object belongs to the one thread that uses it.
// Value objects are never copied or assigned.
#ifndef VELTO_MDB_NVR_XML_VALUE_H
#define VELTO_MDB_NVR_XML_VALUE_H

#include <stddef.h>

#include "mdb/nvr/xml_text_writer.h"

// The abstract base of the value classes. The order of the virtual operations is fixed.
class CXmlVeltoValue {
public:
    CXmlVeltoValue() = default;
    CXmlVeltoValue(const CXmlVeltoValue&) = delete;
    CXmlVeltoValue& operator=(const CXmlVeltoValue&) = delete;

    virtual ~CXmlVeltoValue();

    // Reads one value element that begins at `text`; gives the position after "</value>", or
    // null when `text` is null, does not begin with "<value>" or has no "<" after the content.
    virtual const char* ReadXml(const char* text);

    // Appends one value element: "<value>", the content, "</value>".
    virtual void WriteXml(CXmlTextWriter& out);

    // Reads what stands inside a value element; the base reads nothing.
    virtual const char* ReadContent(const char* text);

    // Appends what stands inside a value element.
    virtual void WriteContent(CXmlTextWriter& out) = 0;

    // Appends one value element to the zero-terminated text in `text`, a buffer of `size` bytes.
    // Gives false, with the text as it was, when the element does not fit.
    bool WriteXml(char* text, size_t size);

    template <size_t N>
    bool WriteXml(char (&text)[N]) {
        return WriteXml(text, N);
    }

protected:
    // The position after `prefix` when `text` begins with it, else null.
    static const char* After(const char* text, const char* prefix);

    // The position after `prefix`; raises CXmlVeltoError when `text` does not begin with it.
    static const char* Expect(const char* text, const char* prefix);
};

// Holds one value of type T, owned by the object and destroyed with it.
template <typename T>
class CXmlVeltoValueImpl : public CXmlVeltoValue {
public:
    ~CXmlVeltoValueImpl() override {}

    T& Value() { return value_; }
    const T& Value() const { return value_; }

protected:
    explicit CXmlVeltoValueImpl(const T& initial) : value_(initial) {}

private:
    T value_;
};

#endif  // VELTO_MDB_NVR_XML_VALUE_H
