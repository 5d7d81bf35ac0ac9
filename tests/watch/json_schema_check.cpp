#include "watch/json_schema_check.h"

#include <map>
#include <regex>
#include <set>

namespace watchtest {

namespace {

using nlohmann::json;

class Checker {
public:
    explicit Checker(const json& root) : root_(root) {}

    bool Check(const json& rule, const json& value, const std::string& at, std::string* problem) {
        if (!rule.is_object()) return Fail(at, "a rule that is not an object", problem);
        static const std::set<std::string> kKnown = {"$schema",     "title",
                                                     "description", "$defs",
                                                     "$ref",        "type",
                                                     "const",       "enum",
                                                     "pattern",     "minimum",
                                                     "maximum",     "properties",
                                                     "required",    "additionalProperties",
                                                     "items",       "oneOf",
                                                     "anyOf",       "allOf"};
        for (auto it = rule.begin(); it != rule.end(); ++it) {
            if (kKnown.count(it.key()) == 0) return Fail(at, "keyword " + it.key(), problem);
        }
        if (rule.contains("$ref")) {
            const std::string ref = rule["$ref"].get<std::string>();
            const std::string prefix = "#/$defs/";
            if (ref.compare(0, prefix.size(), prefix) != 0 ||
                !root_["$defs"].contains(ref.substr(prefix.size()))) {
                return Fail(at, "reference " + ref, problem);
            }
            if (!Check(root_["$defs"][ref.substr(prefix.size())], value, at, problem)) {
                return false;
            }
        }
        if (rule.contains("type") && !TypeMatches(rule["type"], value)) {
            return Fail(at, "type " + rule["type"].dump() + ", not " + value.dump(), problem);
        }
        if (rule.contains("const") && rule["const"] != value) {
            return Fail(at, "the value " + rule["const"].dump() + ", not " + value.dump(), problem);
        }
        if (rule.contains("enum")) {
            bool found = false;
            for (const json& allowed : rule["enum"]) found = found || allowed == value;
            if (!found) return Fail(at, "one of " + rule["enum"].dump(), problem);
        }
        if (rule.contains("pattern") && value.is_string() &&
            !std::regex_search(value.get<std::string>(),
                               Pattern(rule["pattern"].get<std::string>()))) {
            return Fail(at, "the pattern " + rule["pattern"].dump() + ": " + value.dump(), problem);
        }
        if (rule.contains("minimum") && value.is_number() &&
            value.get<double>() < rule["minimum"].get<double>()) {
            return Fail(at, "at least " + rule["minimum"].dump(), problem);
        }
        if (rule.contains("maximum") && value.is_number() &&
            value.get<double>() > rule["maximum"].get<double>()) {
            return Fail(at, "at most " + rule["maximum"].dump(), problem);
        }
        if (value.is_object() && !CheckObject(rule, value, at, problem)) return false;
        if (rule.contains("items") && value.is_array()) {
            for (size_t i = 0; i < value.size(); ++i) {
                if (!Check(rule["items"], value[i], at + "[" + std::to_string(i) + "]", problem)) {
                    return false;
                }
            }
        }
        if (rule.contains("allOf")) {
            for (const json& part : rule["allOf"]) {
                if (!Check(part, value, at, problem)) return false;
            }
        }
        if (rule.contains("anyOf")) {
            std::string why;
            bool matched = false;
            for (const json& part : rule["anyOf"]) {
                std::string partWhy;
                if (Check(part, value, at, &partWhy)) {
                    matched = true;
                    break;
                }
                why += (why.empty() ? "" : "; ") + partWhy;
            }
            if (!matched) {
                return Fail(
                    at, "one of " + std::to_string(rule["anyOf"].size()) + " choices (" + why + ")",
                    problem);
            }
        }
        if (rule.contains("oneOf")) {
            size_t matches = 0;
            std::string last;
            for (const json& part : rule["oneOf"]) {
                std::string why;
                if (Check(part, value, at, &why)) {
                    ++matches;
                } else {
                    last = why;
                }
            }
            if (matches != 1) {
                return Fail(at,
                            "exactly one choice of " + std::to_string(rule["oneOf"].size()) + " (" +
                                std::to_string(matches) + " matched; " + last + ")",
                            problem);
            }
        }
        return true;
    }

private:
    // Compiled once per pattern: a document holds many thousands of times.
    const std::regex& Pattern(const std::string& text) {
        auto found = patterns_.find(text);
        // Adding to a map does not move its other entries, so references returned earlier stay
        // valid while more patterns are compiled.
        if (found == patterns_.end()) found = patterns_.emplace(text, std::regex(text)).first;
        return found->second;
    }

    bool CheckObject(const json& rule, const json& value, const std::string& at,
                     std::string* problem) {
        if (rule.contains("required")) {
            // Required fields are looked up by name alone, and before the values of the present
            // fields are checked. A field holding null counts as present.
            for (const json& name : rule["required"]) {
                if (!value.contains(name.get<std::string>())) {
                    return Fail(at, "the field " + name.get<std::string>(), problem);
                }
            }
        }
        // Needs a name of its own: the reference below may bind to it and is used until the
        // function ends.
        const json empty = json::object();
        const json& properties = rule.contains("properties") ? rule["properties"] : empty;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (properties.contains(it.key())) {
                if (!Check(properties[it.key()], it.value(), at + "." + it.key(), problem)) {
                    return false;
                }
            } else if (rule.contains("additionalProperties") &&
                       rule["additionalProperties"] == false) {
                return Fail(at, "no field " + it.key(), problem);
            }
        }
        return true;
    }

    // A list of types is met by one match, so ["string", "null"] allows a missing text. An unknown
    // type name matches nothing and shows up as a failure. "integer" looks at how the number is
    // stored: 5 passes and 5.0 does not, while "number" takes both.
    static bool TypeMatches(const json& type, const json& value) {
        if (type.is_array()) {
            for (const json& one : type) {
                if (TypeMatches(one, value)) return true;
            }
            return false;
        }
        const std::string name = type.get<std::string>();
        if (name == "object") return value.is_object();
        if (name == "array") return value.is_array();
        if (name == "string") return value.is_string();
        if (name == "boolean") return value.is_boolean();
        if (name == "null") return value.is_null();
        if (name == "number") return value.is_number();
        if (name == "integer") return value.is_number_integer();
        return false;
    }

    // Returns false in each case, so a check can report and leave in one statement. An empty path
    // means the outermost value.
    static bool Fail(const std::string& at, const std::string& rule, std::string* problem) {
        *problem = (at.empty() ? "the value" : at) + ": expected " + rule;
        return false;
    }

    const json& root_;
    std::map<std::string, std::regex> patterns_;
};

}  // namespace

// An empty definition name checks against the whole schema; otherwise the named entry of $defs is
// the starting rule. References are still resolved from the root, so an entry may refer to its
// neighbours. An unknown name gives false with a message, as a mismatch does.
bool ConformsTo(const json& schema, const std::string& definition, const json& value,
                std::string* problem) {
    Checker checker(schema);
    if (definition.empty()) return checker.Check(schema, value, "", problem);
    if (!schema.contains("$defs") || !schema["$defs"].contains(definition)) {
        *problem = "the schema has no definition " + definition;
        return false;
    }
    return checker.Check(schema["$defs"][definition], value, "", problem);
}

}  // namespace watchtest
