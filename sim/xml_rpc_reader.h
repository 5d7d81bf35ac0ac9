// A small reader of XML-RPC value elements, for the recorder requests a client sends. It is the
// simulator's own: it accepts the value syntax in general (white space between tags, "int" or
// "i4", untagged strings, the five predefined entities), so that it checks what a client sends
// without sharing the client's reading rules.
#ifndef VELTO_SIM_XML_RPC_READER_H
#define VELTO_SIM_XML_RPC_READER_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

namespace velto {
namespace sim {

struct XmlRpcValue {
    enum class Kind { kInt, kBoolean, kString, kDateTime, kDouble, kStruct, kArray };

    Kind kind = Kind::kString;
    std::string text;  // the content of a scalar, entities decoded
    std::vector<std::pair<std::string, XmlRpcValue>> members;  // kStruct, in text order
    std::vector<XmlRpcValue> elements;                         // kArray

    // The first member of that name, or null.
    const XmlRpcValue* Member(const std::string& name) const;
};

const char* XmlRpcKindName(XmlRpcValue::Kind kind);

// Bounds of what the reader accepts; input beyond them is an error, never a crash.
constexpr size_t kXmlRpcMaxText = 1 << 20;
constexpr int kXmlRpcMaxDepth = 8;
constexpr size_t kXmlRpcMaxNodes = 100000;

// Reads the one value element that makes up `text` (white space around it allowed). On failure
// returns false with a short reason in `error`, naming the offset.
bool ReadXmlRpcValue(const std::string& text, XmlRpcValue* value, std::string* error);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_XML_RPC_READER_H
