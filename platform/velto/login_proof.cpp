// Login proofs of the TCP transport.
#include "platform/velto/login_proof.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/velto/keyed_hash.h"

namespace velto {
namespace wire {

namespace {

// Both ends must use identical labels: changing one makes every proof from a peer with the old
// label fail.
const char kClientLabel[] = "velto-login-client-1";
const char kServerLabel[] = "velto-login-server-1";

// Only a tally that orders no other memory, hence the relaxed accesses.
std::atomic<uint64_t> proofCount{0};

// Builds the HMAC message as label, server nonce, client nonce, name length, name. Computing and
// checking both come through here, so the two sides agree on the layout; the nonce order is fixed
// by role, not by who calls.
bool ComputeProof(const char* label, const std::string& password, const std::string& user,
                  const Nonce& serverNonce, const Nonce& clientNonce, Proof* proof) {
    // Counted before the HMAC runs, so failed computations count too.
    proofCount.fetch_add(1, std::memory_order_relaxed);
    // The + 1 takes in the terminating NUL: the 20 characters of a label become 21 bytes.
    std::vector<uint8_t> message(label, label + std::char_traits<char>::length(label) + 1);
    message.insert(message.end(), serverNonce.begin(), serverNonce.end());
    message.insert(message.end(), clientNonce.begin(), clientNonce.end());
    // The length goes before the name: "bob" adds the byte 3, then its three letters.
    message.push_back(static_cast<uint8_t>(user.size()));
    message.insert(message.end(), user.begin(), user.end());
    crypto::Sha256Digest digest;
    if (!crypto::HmacSha256(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                            message.data(), message.size(), &digest)) {
        return false;
    }
    // Keeps the copy below from overrunning or partly filling the proof if either type changes
    // size.
    static_assert(sizeof(digest) == sizeof(*proof), "a proof is one digest");
    std::copy(digest.begin(), digest.end(), proof->begin());
    return true;
}

// False means a wrong proof or failed cryptography alike; a caller cannot tell which, and both
// must count as not proven.
bool CheckProof(const char* label, const std::string& password, const std::string& user,
                const Nonce& serverNonce, const Nonce& clientNonce, const Proof& proof) {
    Proof expected;
    if (!ComputeProof(label, password, user, serverNonce, clientNonce, &expected)) return false;
    return crypto::ConstantTimeEqual(expected.data(), proof.data(), proof.size());
}

}  // namespace

uint64_t ProofComputations() { return proofCount.load(std::memory_order_relaxed); }

bool MakeNonce(Nonce* nonce) { return crypto::RandomBytes(nonce->data(), nonce->size()); }

bool ComputeClientProof(const std::string& password, const std::string& user,
                        const Nonce& serverNonce, const Nonce& clientNonce, Proof* proof) {
    return ComputeProof(kClientLabel, password, user, serverNonce, clientNonce, proof);
}

bool ComputeServerProof(const std::string& password, const std::string& user,
                        const Nonce& serverNonce, const Nonce& clientNonce, Proof* proof) {
    return ComputeProof(kServerLabel, password, user, serverNonce, clientNonce, proof);
}

// Shares its label with ComputeClientProof, so a server's proof over the same nonces is rejected
// here.
bool CheckClientProof(const std::string& password, const std::string& user,
                      const Nonce& serverNonce, const Nonce& clientNonce, const Proof& proof) {
    return CheckProof(kClientLabel, password, user, serverNonce, clientNonce, proof);
}

bool CheckServerProof(const std::string& password, const std::string& user,
                      const Nonce& serverNonce, const Nonce& clientNonce, const Proof& proof) {
    return CheckProof(kServerLabel, password, user, serverNonce, clientNonce, proof);
}

}  // namespace wire
}  // namespace velto
