// UTF-8 texts of scenarios turned into the UTF-16 names that track-list devices send.
#ifndef VELTO_SIM_UTF16_TEXT_H
#define VELTO_SIM_UTF16_TEXT_H

#include <string>

namespace velto {
namespace sim {

// False for a text that is not well-formed UTF-8 (overlong forms and surrogates included).
bool Utf8ToUtf16(const std::string& text, std::u16string* out);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_UTF16_TEXT_H
