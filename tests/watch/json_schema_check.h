// A check of a JSON value against a JSON Schema, for the schema of mdb-watch's output: the
// keywords that schema uses ($ref to "#/$defs/...", type, const, enum, pattern, minimum,
// maximum, properties, required, additionalProperties false, items, oneOf, anyOf, allOf). An
// unknown keyword fails the check, so that the schema cannot say more than is checked.
#ifndef VELTO_TESTS_WATCH_JSON_SCHEMA_CHECK_H
#define VELTO_TESTS_WATCH_JSON_SCHEMA_CHECK_H

#include <string>

#include <nlohmann/json.hpp>

namespace watchtest {

// True when `value` conforms to the definition `definition` of `schema` ("" for the root);
// otherwise false with `problem` naming the place in the value and the rule it breaks.
bool ConformsTo(const nlohmann::json& schema, const std::string& definition,
                const nlohmann::json& value, std::string* problem);

}  // namespace watchtest

#endif  // VELTO_TESTS_WATCH_JSON_SCHEMA_CHECK_H
