// Comparison of secrets without an early exit.
#include "platform/velto/keyed_hash.h"

namespace velto {
namespace crypto {

bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size) {
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < size; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace crypto
}  // namespace velto
