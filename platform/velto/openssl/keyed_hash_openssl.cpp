// HMAC-SHA256 and random bytes from OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>

#include "platform/velto/keyed_hash.h"

namespace velto {
namespace crypto {

bool HmacSha256(const uint8_t* key, size_t keySize, const uint8_t* data, size_t dataSize,
                Sha256Digest* out) {
    // HMAC takes the key length as an int; a larger size would be narrowed to a wrong length.
    if (keySize > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    // Stands in for empty input, whose pointer may be null. The length passed stays 0, so this
    // byte is never hashed.
    static const uint8_t kEmpty = 0;
    unsigned int length = 0;
    const unsigned char* result =
        HMAC(EVP_sha256(), keySize > 0 ? key : &kEmpty, static_cast<int>(keySize),
             dataSize > 0 ? data : &kEmpty, dataSize, out->data(), &length);
    return result != nullptr && length == out->size();
}

bool RandomBytes(uint8_t* out, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    // Failure can be 0 or -1, so only a comparison with 1 is right.
    return RAND_bytes(out, static_cast<int>(size)) == 1;
}

}  // namespace crypto
}  // namespace velto
