// The platform's HMAC-SHA256 against published test vectors, and the login proofs built on it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/velto/keyed_hash.h"
#include "platform/velto/login_proof.h"

namespace velto {
namespace {

// Works upward from raw HMAC-SHA256 output, through nonces and byte comparison, to the client and
// server login proofs. Digests are turned into lowercase hex so that they can be compared with the
// vectors' text and a mismatch prints readably. The tests share no state, so they can run in any
// order.
std::string Hex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, to match the vectors' text: byte 0xb0 becomes 'b', then '0'.
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

// RFC 4231, test cases 1, 2, 3 and 6 (a key longer than the block), and an empty key.
TEST(KeyedHashTest, HmacSha256MatchesPublishedVectors) {
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {std::vector<uint8_t>({'J', 'e', 'f', 'e'}), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::vector<uint8_t>(), "",
         "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case& c : cases) {
        crypto::Sha256Digest digest;
        // ASSERT rather than EXPECT, because the next line reads the digest. In the last case the
        // key is an empty vector, whose data() may be null, and the call must still succeed with
        // size 0.
        ASSERT_TRUE(crypto::HmacSha256(c.key.data(), c.key.size(),
                                       reinterpret_cast<const uint8_t*>(c.data.data()),
                                       c.data.size(), &digest));
        EXPECT_EQ(Hex(digest.data(), digest.size()), c.digest);
    }
}

TEST(KeyedHashTest, RandomBytesDiffer) {
    wire::Nonce a{};
    wire::Nonce b{};
    // Both nonces start as all zeros, so a call that returned true without writing anything would
    // leave them equal and fail the comparison below.
    ASSERT_TRUE(wire::MakeNonce(&a));
    ASSERT_TRUE(wire::MakeNonce(&b));
    EXPECT_NE(a, b);
}

TEST(KeyedHashTest, ConstantTimeEqual) {
    const uint8_t a[] = {1, 2, 3, 4};
    const uint8_t b[] = {1, 2, 3, 5};
    EXPECT_TRUE(crypto::ConstantTimeEqual(a, a, 4));
    EXPECT_FALSE(crypto::ConstantTimeEqual(a, b, 4));
    // The arrays differ only in their fourth byte, so a length of 3 must leave that byte out of
    // the result.
    EXPECT_TRUE(crypto::ConstantTimeEqual(a, b, 3));
}

TEST(LoginProofTest, ProofsCheckOnlyWithTheSameInputs) {
    wire::Nonce server{};
    wire::Nonce client{};
    // The two nonces need different contents: if they were equal, the check below that swaps them
    // would see identical inputs and could not tell the order apart.
    server.fill(1);
    client.fill(2);
    wire::Proof proof{};
    ASSERT_TRUE(wire::ComputeClientProof("secret", "op", server, client, &proof));
    EXPECT_TRUE(wire::CheckClientProof("secret", "op", server, client, proof));
    // Each of these three checks departs from the original inputs in one respect: the case of one
    // password letter, one letter of the user name, then the order of the nonces.
    EXPECT_FALSE(wire::CheckClientProof("Secret", "op", server, client, proof));
    EXPECT_FALSE(wire::CheckClientProof("secret", "oq", server, client, proof));
    EXPECT_FALSE(wire::CheckClientProof("secret", "op", client, server, proof));
    // The server's proof over the same inputs is a different value.
    EXPECT_FALSE(wire::CheckServerProof("secret", "op", server, client, proof));
    wire::Proof serverProof{};
    ASSERT_TRUE(wire::ComputeServerProof("secret", "op", server, client, &serverProof));
    EXPECT_TRUE(wire::CheckServerProof("secret", "op", server, client, serverProof));
    EXPECT_NE(proof, serverProof);
}

}  // namespace
}  // namespace velto
