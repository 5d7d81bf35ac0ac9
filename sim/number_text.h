// Whole numbers written as text in scenarios and requests.
#ifndef VELTO_SIM_NUMBER_TEXT_H
#define VELTO_SIM_NUMBER_TEXT_H

#include <stdint.h>

#include <string>

namespace velto {
namespace sim {

// "123" or "0x7B" (any letter case), nothing else around it; false on overflow or any other
// character.
bool ParseUnsignedText(const std::string& text, uint64_t* value);
// An optional sign and decimal digits, nothing else; false on overflow.
bool ParseSignedDecimal(const std::string& text, int64_t* value);
// "0x%08X".
std::string HexText(uint32_t value);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_NUMBER_TEXT_H
