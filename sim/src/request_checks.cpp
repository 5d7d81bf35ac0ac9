/*
 * Checks the payloads of recorder requests and turns them into query structures. The fixed table
 * query is compared byte for byte, while timeline and event parameters pass through PayloadText,
 * the XML-RPC reader and ReadStruct before their members are converted. A failing step returns
 * false with a reason in the error string, and the later steps rely on what the earlier ones have
 * established.
 */
#include "sim/request_checks.h"

#include <string.h>

#include <vector>

#include "sim/number_text.h"
#include "sim/xml_rpc_reader.h"

namespace velto {
namespace sim {

const char kRecorderQueryText[] =
    "select * from recording left join source on recording.source_id = source.id;";

namespace {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Converts the text of an int member, ignoring blanks around it, into an unsigned 32-bit id.
bool ReadRecordingId(const XmlRpcValue& value, uint32_t* id, std::string* error) {
    if (value.kind != XmlRpcValue::Kind::kInt) {
        *error = std::string("recordingId is a ") + XmlRpcKindName(value.kind) + ", not an int";
        return false;
    }
    int64_t number = 0;
    // Accepts both the signed and the unsigned spelling of a 32-bit id. The cast below maps them
    // onto the same value, so -1 and 4294967295 both give 4294967295.
    if (!ParseSignedDecimal(Trimmed(value.text), &number) || number < INT32_MIN ||
        number > static_cast<int64_t>(UINT32_MAX)) {
        *error = "recordingId '" + value.text + "' is not a 32-bit number";
        return false;
    }
    *id = static_cast<uint32_t>(number);
    return true;
}

bool ReadTime(const char* name, const XmlRpcValue& value, SimTime* time, std::string* error) {
    // A time may arrive as a plain string or as a date-time value; both go through the same ISO
    // parser.
    if (value.kind != XmlRpcValue::Kind::kString && value.kind != XmlRpcValue::Kind::kDateTime) {
        *error = std::string(name) + " is a " + XmlRpcKindName(value.kind) + ", not a time";
        return false;
    }
    if (!ParseIsoTime(Trimmed(value.text), time)) {
        *error = std::string(name) + " '" + value.text + "' is not a time";
        return false;
    }
    return true;
}

// Reads the payload as one struct whose members are exactly `names`, each once.
bool ReadStruct(const Bytes& payload, const std::vector<const char*>& names, XmlRpcValue* value,
                std::string* error) {
    std::string text;
    // The framing is checked first, so the XML reader gets the text without its closing zero byte.
    if (!PayloadText(payload, &text, error)) return false;
    if (!ReadXmlRpcValue(text, value, error)) return false;
    if (value->kind != XmlRpcValue::Kind::kStruct) {
        *error = std::string("the value is a ") + XmlRpcKindName(value->kind) + ", not a struct";
        return false;
    }
    // Unknown members are looked for before missing ones, so a misspelt name is reported as
    // unknown and not as the absence of the right one.
    for (const auto& member : value->members) {
        bool known = false;
        for (const char* name : names) known = known || member.first == name;
        if (!known) {
            *error = "unknown member '" + member.first + "'";
            return false;
        }
    }
    for (const char* name : names) {
        size_t count = 0;
        for (const auto& member : value->members) count += member.first == name ? 1 : 0;
        // Counting, rather than a plain lookup, is what detects a member given twice.
        if (count != 1) {
            *error = std::string("member '") + name + (count == 0 ? "' missing" : "' repeated");
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsRecorderQueryPayload(const Bytes& payload) {
    // The size comparison must come first: it keeps memcmp from reading past the end of a shorter
    // payload.
    return payload.size() == kRecorderQueryPayloadSize &&
           memcmp(payload.data(), kRecorderQueryText, kRecorderQueryPayloadSize) == 0;
}

// Takes the text out of a payload that must end in exactly one zero byte. A payload of just that
// byte gives an empty text, while an empty payload is refused.
bool PayloadText(const Bytes& payload, std::string* text, std::string* error) {
    if (payload.empty() || payload.back() != 0) {
        *error = "the text is not closed by a zero byte";
        return false;
    }
    const size_t length = payload.size() - 1;
    // Searches everything before the terminator, so two closing zero bytes are refused as well.
    if (memchr(payload.data(), 0, length) != nullptr) {
        *error = "a zero byte inside the text";
        return false;
    }
    text->assign(reinterpret_cast<const char*>(payload.data()), length);
    return true;
}

bool ParseTimelineQuery(const Bytes& payload, TimelineQuery* query, std::string* error) {
    XmlRpcValue value;
    if (!ReadStruct(payload, {"recordingId", "from", "to"}, &value, error)) return false;
    // Filled locally and copied out at the end, so a failure part-way leaves the caller's query
    // unchanged.
    TimelineQuery result;
    // Member() can be dereferenced without a test because ReadStruct has confirmed that the three
    // names are present. A name used here must also stand in the list given to ReadStruct.
    if (!ReadRecordingId(*value.Member("recordingId"), &result.recordingId, error) ||
        !ReadTime("from", *value.Member("from"), &result.from, error) ||
        !ReadTime("to", *value.Member("to"), &result.to, error)) {
        return false;
    }
    *query = result;
    return true;
}

bool ParseEventQuery(const Bytes& payload, EventQuery* query, std::string* error) {
    XmlRpcValue value;
    if (!ReadStruct(payload, {"recordingId", "time"}, &value, error)) return false;
    EventQuery result;
    // As in the timeline query, the conversions stop at the first failure, so the error text
    // belongs to the first bad member.
    if (!ReadRecordingId(*value.Member("recordingId"), &result.recordingId, error) ||
        !ReadTime("time", *value.Member("time"), &result.time, error)) {
        return false;
    }
    *query = result;
    return true;
}

}  // namespace sim
}  // namespace velto
