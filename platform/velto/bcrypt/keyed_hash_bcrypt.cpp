// HMAC-SHA256 and random bytes from the Windows CNG (BCrypt) API.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <limits>

#include "platform/velto/keyed_hash.h"

namespace velto {
namespace crypto {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// Closes the algorithm provider and the hash object on every path.
class HmacObjects {
public:
    ~HmacObjects() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

}  // namespace

bool HmacSha256(const uint8_t* key, size_t keySize, const uint8_t* data, size_t dataSize,
                Sha256Digest* out) {
    const size_t kLimit = std::numeric_limits<ULONG>::max();
    if (keySize > kLimit || dataSize > kLimit) return false;
    HmacObjects objects;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&objects.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        return false;
    }
    // An empty key still needs a valid pointer.
    static UCHAR kEmpty = 0;
    PUCHAR secret = keySize > 0 ? const_cast<PUCHAR>(key) : &kEmpty;
    if (!Succeeded(BCryptCreateHash(objects.algorithm, &objects.hash, nullptr, 0, secret,
                                    static_cast<ULONG>(keySize), 0))) {
        return false;
    }
    if (dataSize > 0 && !Succeeded(BCryptHashData(objects.hash, const_cast<PUCHAR>(data),
                                                  static_cast<ULONG>(dataSize), 0))) {
        return false;
    }
    return Succeeded(
        BCryptFinishHash(objects.hash, out->data(), static_cast<ULONG>(out->size()), 0));
}

bool RandomBytes(uint8_t* out, size_t size) {
    if (size > std::numeric_limits<ULONG>::max()) return false;
    return Succeeded(
        BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace crypto
}  // namespace velto
