// The challenge-response login of the TCP transport. The password never crosses the wire:
// each side proves it knows it with an HMAC-SHA256, keyed with the password, over both sides'
// fresh nonces and the user name; the two proofs carry different labels, so neither can be
// replayed as the other.
#ifndef VELTO_PLATFORM_VELTO_LOGIN_PROOF_H
#define VELTO_PLATFORM_VELTO_LOGIN_PROOF_H

#include <stdint.h>

#include <string>

#include "platform/velto/wire_format.h"

namespace velto {
namespace wire {

// A fresh random nonce; false if the platform's generator fails.
bool MakeNonce(Nonce* nonce);

// What the client sends in kLogin, and what the server sends in kWelcome. False if the
// platform's cryptography fails.
bool ComputeClientProof(const std::string& password, const std::string& user,
                        const Nonce& serverNonce, const Nonce& clientNonce, Proof* proof);
bool ComputeServerProof(const std::string& password, const std::string& user,
                        const Nonce& serverNonce, const Nonce& clientNonce, Proof* proof);

// How many proofs this process has computed, checks included (for tests and diagnostics).
uint64_t ProofComputations();

// Recomputes the proof and compares in constant time.
bool CheckClientProof(const std::string& password, const std::string& user,
                      const Nonce& serverNonce, const Nonce& clientNonce, const Proof& proof);
bool CheckServerProof(const std::string& password, const std::string& user,
                      const Nonce& serverNonce, const Nonce& clientNonce, const Proof& proof);

}  // namespace wire
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_LOGIN_PROOF_H
