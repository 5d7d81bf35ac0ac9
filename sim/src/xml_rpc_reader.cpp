/*
 * Parses one XML-RPC value from text by recursive descent. Reader walks a single position through
 * the text: each reading method starts there and, on success, leaves it just past what it
 * consumed. ReadValue looks at the type tag and hands over to the scalar, struct or array method,
 * and the last two call it again for their contents. Any failure records a message and returns
 * false, which passes up through every caller to ReadXmlRpcValue.
 */
#include "sim/xml_rpc_reader.h"

#include <string.h>

namespace velto {
namespace sim {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool ReadDocument(XmlRpcValue* value) {
        // The size limit is checked before any parsing work is done.
        if (text_.size() > kXmlRpcMaxText) return Fail("text too long");
        SkipSpace();
        if (!ReadValue(value, 0)) return false;
        SkipSpace();
        if (at_ != text_.size()) return Fail("text after the value");
        return true;
    }

    const std::string& error() const { return error_; }

private:
    // Always returns false, so callers can fail and return in one statement. The first message is
    // kept, since that is the one nearest the cause.
    bool Fail(const std::string& reason) {
        if (error_.empty()) error_ = reason + " at offset " + std::to_string(at_);
        return false;
    }

    void SkipSpace() {
        while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
    }

    // Near the end compare sees a shorter piece, which is simply unequal. It needs at_ to be no
    // greater than the text's size, or it throws.
    bool LooksAt(const char* literal) const {
        return text_.compare(at_, strlen(literal), literal) == 0;
    }

    bool Expect(const char* literal) {
        if (!LooksAt(literal)) return Fail(std::string("expected ") + literal);
        at_ += strlen(literal);
        return true;
    }

    // Text up to the next "<", entities decoded.
    bool ReadCharacters(std::string* out) {
        const size_t end = text_.find('<', at_);
        // Text has to be followed by a tag, so running out of input is an error.
        if (end == std::string::npos) return Fail("unterminated text");
        out->clear();
        for (size_t i = at_; i < end; ++i) {
            if (text_[i] != '&') {
                out->push_back(text_[i]);
                continue;
            }
            static const struct {
                const char* entity;
                char c;
            } kEntities[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool decoded = false;
            for (const auto& e : kEntities) {
                const size_t n = strlen(e.entity);
                if (i + n <= end && text_.compare(i, n, e.entity) == 0) {
                    out->push_back(e.c);
                    // The loop's own step adds the last one. The decoded character is not scanned
                    // again, so "&amp;lt;" yields "&lt;" and not "<".
                    i += n - 1;
                    decoded = true;
                    break;
                }
            }
            // Other entities stay as written: "&#65;" comes through as those five characters.
            if (!decoded) out->push_back('&');
        }
        at_ = end;
        return true;
    }

    // Returns everything between the brackets, 1 to 32 characters. Attributes are not split off,
    // so "int x" becomes a tag name that ReadScalar refuses.
    bool ReadTagName(std::string* name) {
        if (!Expect("<")) return false;
        const size_t end = text_.find('>', at_);
        if (end == std::string::npos || end == at_ || end - at_ > 32) return Fail("bad tag");
        *name = text_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
    }

    // Counts values over the whole document, which bounds wide arrays and structs that the depth
    // limit would let through.
    bool CountNode() {
        if (++nodes_ > kXmlRpcMaxNodes) return Fail("too many values");
        return true;
    }

    // The outermost value has depth 0, and contents get one more than their container. The check
    // comes before any recursion and so bounds the stack.
    bool ReadValue(XmlRpcValue* value, int depth) {
        if (depth >= kXmlRpcMaxDepth) return Fail("values nested too deeply");
        if (!CountNode() || !Expect("<value>")) return false;
        // Remembered because white space may turn out to be content: "<value> a </value>" keeps
        // both spaces, while space before a type tag is dropped.
        const size_t contentStart = at_;
        SkipSpace();
        if (at_ >= text_.size()) return Fail("unterminated value");
        // Seeing the closing tag here means an empty or all-blank untagged string.
        if (text_[at_] != '<' || LooksAt("</value>")) {
            // Untagged: a string, white space included.
            at_ = contentStart;
            value->kind = XmlRpcValue::Kind::kString;
            if (!ReadCharacters(&value->text)) return false;
            return Expect("</value>");
        }
        std::string tag;
        if (!ReadTagName(&tag)) return false;
        if (tag == "struct") {
            if (!ReadStruct(value, depth)) return false;
        } else if (tag == "array") {
            if (!ReadArray(value, depth)) return false;
        } else if (!ReadScalar(tag, value)) {
            return false;
        }
        SkipSpace();
        return Expect("</value>");
    }

    // Stores the text as found, without converting it or checking that it suits the kind.
    bool ReadScalar(const std::string& tag, XmlRpcValue* value) {
        if (tag == "int" || tag == "i4") {
            value->kind = XmlRpcValue::Kind::kInt;
        } else if (tag == "boolean") {
            value->kind = XmlRpcValue::Kind::kBoolean;
        } else if (tag == "string") {
            value->kind = XmlRpcValue::Kind::kString;
        } else if (tag == "dateTime.iso8601") {
            value->kind = XmlRpcValue::Kind::kDateTime;
        } else if (tag == "double") {
            value->kind = XmlRpcValue::Kind::kDouble;
        } else {
            return Fail("unknown value type <" + tag + ">");
        }
        if (!ReadCharacters(&value->text)) return false;
        // The closing tag must repeat the opening one, so i4 cannot be closed by int.
        const std::string closing = "</" + tag + ">";
        return Expect(closing.c_str());
    }

    // Members keep their order in the text, and a repeated name is stored again rather than
    // replaced. A struct without members is valid.
    bool ReadStruct(XmlRpcValue* value, int depth) {
        value->kind = XmlRpcValue::Kind::kStruct;
        for (;;) {
            SkipSpace();
            if (LooksAt("</struct>")) return Expect("</struct>");
            if (!Expect("<member>")) return false;
            SkipSpace();
            std::string name;
            if (!Expect("<name>") || !ReadCharacters(&name) || !Expect("</name>")) return false;
            SkipSpace();
            XmlRpcValue member;
            if (!ReadValue(&member, depth + 1)) return false;
            SkipSpace();
            if (!Expect("</member>")) return false;
            value->members.emplace_back(std::move(name), std::move(member));
        }
    }

    // Takes exactly one data element, which may be empty.
    bool ReadArray(XmlRpcValue* value, int depth) {
        value->kind = XmlRpcValue::Kind::kArray;
        SkipSpace();
        if (!Expect("<data>")) return false;
        for (;;) {
            SkipSpace();
            if (LooksAt("</data>")) break;
            XmlRpcValue element;
            if (!ReadValue(&element, depth + 1)) return false;
            value->elements.push_back(std::move(element));
        }
        if (!Expect("</data>")) return false;
        SkipSpace();
        return Expect("</array>");
    }

    // A reference, so the text must outlive the Reader.
    const std::string& text_;
    // Only moves forward and never passes the end of the text.
    size_t at_ = 0;
    size_t nodes_ = 0;
    std::string error_;
};

}  // namespace

// With repeated names the first one wins. The pointer leads into `members`, so it is good only
// until that changes; null means no such member.
const XmlRpcValue* XmlRpcValue::Member(const std::string& name) const {
    for (const auto& member : members) {
        if (member.first == name) return &member.second;
    }
    return nullptr;
}

// The names are those of the XML-RPC tags; a value read from i4 is reported as int.
const char* XmlRpcKindName(XmlRpcValue::Kind kind) {
    switch (kind) {
        case XmlRpcValue::Kind::kInt:
            return "int";
        case XmlRpcValue::Kind::kBoolean:
            return "boolean";
        case XmlRpcValue::Kind::kString:
            return "string";
        case XmlRpcValue::Kind::kDateTime:
            return "dateTime.iso8601";
        case XmlRpcValue::Kind::kDouble:
            return "double";
        case XmlRpcValue::Kind::kStruct:
            return "struct";
        case XmlRpcValue::Kind::kArray:
            return "array";
    }
    return "?";
}

// Parses into a local value so that `value` stays unchanged on failure. `error` may be null and is
// written only on failure.
bool ReadXmlRpcValue(const std::string& text, XmlRpcValue* value, std::string* error) {
    Reader reader(text);
    XmlRpcValue result;
    if (!reader.ReadDocument(&result)) {
        if (error) *error = reader.error();
        return false;
    }
    *value = std::move(result);
    return true;
}

}  // namespace sim
}  // namespace velto
