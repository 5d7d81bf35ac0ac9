// The XML value codec on the two structures a recorder exchange reads and writes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"
#include "mdb/nvr/event_param.h"
#include "mdb/nvr/timeline_structs.h"
#include "mdb/nvr/xml_value_error.h"

namespace velto {
namespace fuzz {

namespace {

// Reads `text` as the reply handlers do: a malformed document raises the codec's error and
// nothing else; a result, when there is one, lies within the text.
void Read(CXmlVeltoValue& value, const std::string& text) {
    try {
        const char* end = value.ReadXml(text.c_str());
        if (end != nullptr && (end < text.c_str() || end > text.c_str() + text.size())) {
            Fatal("a reader gave a position outside its text");
        }
    } catch (const CXmlVeltoError&) {
    }
}

// Writes `value` into buffers of every interesting size: a buffer that holds the document gets
// all of it, a smaller one is left as it was, and no write passes the buffer's end.
void WriteBack(CXmlVeltoValue& value) {
    std::vector<char> large(1 << 16);
    large[0] = 0;
    if (!value.WriteXml(large.data(), large.size())) return;  // larger than any request
    const size_t length = strlen(large.data());

    std::vector<char> exact(length + 1, 'x');
    exact[0] = 0;
    if (!value.WriteXml(exact.data(), exact.size()) ||
        memcmp(exact.data(), large.data(), length + 1) != 0) {
        Fatal("a document that fits its buffer was not written whole");
    }
    std::vector<char> shorter(length + 1, 'x');
    memcpy(shorter.data(), "ab", 3);
    if (value.WriteXml(shorter.data(), length) || strcmp(shorter.data(), "ab") != 0 ||
        shorter[length] != 'x') {
        Fatal("a document too long for its buffer changed the buffer");
    }
}

}  // namespace

int FuzzXmlTimelineResult(const uint8_t* data, size_t size) {
    const std::string text = TextOf(data, size);
    mdb::nvr::TimelineResult result;
    Read(result, text);
    // A second reply appends to the clips of the first, as long as the holder does not clear.
    Read(result, text);
    WriteBack(result);
    result.content.Clear();
    WriteBack(result);
    return 0;
}

int FuzzXmlEventParam(const uint8_t* data, size_t size) {
    const std::string text = TextOf(data, size);
    mdb::nvr::EventParam param;
    Read(param, text);
    WriteBack(param);
    return 0;
}

}  // namespace fuzz
}  // namespace velto
