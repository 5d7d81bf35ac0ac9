// The platform's cryptography, as the login of the TCP transport needs it: HMAC-SHA256 and
// random bytes. OpenSSL's libcrypto on Linux, the CNG (BCrypt) API on Windows; the build picks
// the implementation.
#ifndef VELTO_PLATFORM_VELTO_KEYED_HASH_H
#define VELTO_PLATFORM_VELTO_KEYED_HASH_H

#include <stddef.h>
#include <stdint.h>

#include <array>

namespace velto {
namespace crypto {

constexpr size_t kSha256Size = 32;
typedef std::array<uint8_t, kSha256Size> Sha256Digest;

// HMAC-SHA256 of `data` under `key`; false if the platform fails.
bool HmacSha256(const uint8_t* key, size_t keySize, const uint8_t* data, size_t dataSize,
                Sha256Digest* out);

// `size` bytes from the platform's cryptographic random generator; false if it fails.
bool RandomBytes(uint8_t* out, size_t size);

// Compares in time that depends only on `size`, not on where the bytes differ.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size);

}  // namespace crypto
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_KEYED_HASH_H
