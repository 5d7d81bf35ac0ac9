/*
 * Reads and writes the tags around a value and leaves what stands between them to the virtual
 * content methods of the derived class.
 */
#include "mdb/nvr/xml_value.h"

#include <string.h>

#include <string>

#include "mdb/nvr/xml_value_error.h"

CXmlVeltoValue::~CXmlVeltoValue() {}

const char* CXmlVeltoValue::ReadXml(const char* text) {
    const char* p = After(text, "<value>");
    if (p == nullptr) return nullptr;
    p = ReadContent(p);
    // The opening tag has matched by now, so unreadable content is an error rather than a null
    // result.
    if (p == nullptr) throw CXmlVeltoError("no content where a value was expected");
    // Anything between the content and the closing tag (white space, in practice) is skipped.
    p = strchr(p, '<');
    if (p == nullptr) return nullptr;
    return Expect(p, "</value>");
}

void CXmlVeltoValue::WriteXml(CXmlTextWriter& out) {
    out.Append("<value>");
    WriteContent(out);
    out.Append("</value>");
}

const char* CXmlVeltoValue::ReadContent(const char* text) { return text; }

bool CXmlVeltoValue::WriteXml(char* text, size_t size) {
    CXmlTextWriter out(text, size);
    WriteXml(out);
    if (out.Complete()) return true;
    // Nested values share this writer, so a part that fails at any depth takes back the whole
    // outer element.
    out.Undo();
    return false;
}

const char* CXmlVeltoValue::After(const char* text, const char* prefix) {
    if (text == nullptr) return nullptr;
    const size_t n = strlen(prefix);
    // strncmp stops at the text's zero, so a text shorter than the prefix is not read past its
    // end.
    return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

const char* CXmlVeltoValue::Expect(const char* text, const char* prefix) {
    const char* p = After(text, prefix);
    if (p == nullptr) throw CXmlVeltoError(std::string("expected ") + prefix);
    return p;
}
