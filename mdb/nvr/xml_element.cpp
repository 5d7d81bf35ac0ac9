#include <string.h>

#include <string>

#include "mdb/nvr/xml_element.h"
#include "mdb/nvr/xml_value_error.h"

namespace {

// When `text` begins with `open`, `tag` and ">", gives the position after them, else null. The tag
// is compared in place, so that no tag text has to be formed in a buffer.
const char* AfterTag(const char* text, const char* open, const char* tag) {
    const size_t openLength = strlen(open);
    const size_t tagLength = strlen(tag);
    if (strncmp(text, open, openLength) != 0) return nullptr;
    text += openLength;
    if (strncmp(text, tag, tagLength) != 0) return nullptr;
    text += tagLength;
    return *text == '>' ? text + 1 : nullptr;
}

void CopyContent(const char* begin, const char* end, const char* tag, char* out, size_t outSize) {
    const size_t n = static_cast<size_t>(end - begin);
    if (n >= outSize) {
        throw CXmlVeltoError("content of <" + std::string(tag) + "> longer than " +
                             std::to_string(outSize - 1) + " characters");
    }
    memcpy(out, begin, n);
    out[n] = '\0';
}

}  // namespace

const char* ReadElement(const char* text, const char* tag, char* out, size_t outSize) {
    if (text == nullptr || tag == nullptr || out == nullptr || outSize == 0) return nullptr;
    if (*text != '<') {
        const char* end = strchr(text, '<');
        if (end == nullptr) end = text + strlen(text);
        CopyContent(text, end, tag, out, outSize);
        return end;
    }
    const char* content = AfterTag(text, "<", tag);
    if (content == nullptr) return nullptr;
    const char* end = strchr(content, '<');
    if (end == nullptr) return nullptr;
    const char* after = AfterTag(end, "</", tag);
    if (after == nullptr) return nullptr;
    CopyContent(content, end, tag, out, outSize);
    return after;
}
