#include "core/crypto.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace tovek::core {
namespace {

Bytes unhex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8032 section 7.1, tests 1 to 3.
struct Rfc8032Vector {
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};
const Rfc8032Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f059"
     "5bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4"
     "302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e971"
     "6ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : kVectors) {
    auto key = Ed25519PrivateKey::from_seed(unhex(v.secret));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex_lower(key->public_key()), v.public_key);
    const Bytes message = unhex(v.message);
    EXPECT_EQ(hex_lower(key->sign(message)), v.signature);

    auto pub = Ed25519PublicKey::from_bytes(unhex(v.public_key));
    ASSERT_TRUE(pub.has_value());
    EXPECT_TRUE(pub->verify(message, unhex(v.signature)));
    Bytes tampered = unhex(v.signature);
    tampered[10] ^= 1;
    EXPECT_FALSE(pub->verify(message, tampered));
    Bytes other_message = message;
    other_message.push_back(0);
    EXPECT_FALSE(pub->verify(other_message, unhex(v.signature)));
  }
}

TEST(Ed25519, RejectsMalformedInput) {
  EXPECT_FALSE(Ed25519PrivateKey::from_seed(Bytes(31)).has_value());
  EXPECT_FALSE(Ed25519PublicKey::from_bytes(Bytes(33)).has_value());
  auto pub = Ed25519PublicKey::from_bytes(unhex(kVectors[0].public_key));
  ASSERT_TRUE(pub.has_value());
  EXPECT_FALSE(pub->verify({}, Bytes(63)));
  EXPECT_FALSE(pub->verify({}, Bytes(64)));
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
  auto a = Ed25519PrivateKey::generate();
  auto b = Ed25519PrivateKey::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key(), b->public_key());
  auto pub = Ed25519PublicKey::from_bytes(a->public_key());
  EXPECT_TRUE(pub->verify(as_bytes("hello"), a->sign(as_bytes("hello"))));
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(as_bytes("null")), "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
}

// The text a gateway request signature covers, assembled from the helpers and checked against digests
// computed outside the program (sha256sum over the hand-written text).
TEST(RequestSigningText, KnownRequest) {
  auto args = json::parse_strict(R"({ "timeoutSec": 30, "command": "echo hi", "cwd": null })");
  ASSERT_TRUE(args.has_value());
  const std::string canonical = json::canonical_json(*args);
  EXPECT_EQ(canonical, R"({"command":"echo hi","cwd":null,"timeoutSec":30})");
  const std::string digest = sha256_hex(as_bytes(canonical));
  EXPECT_EQ(digest, "24702f28f97ad0ce3ce94c413c8737ac3efed176dc5415f19a8c6e2a09fac48e");
  const std::string text = "tovek-device-req-v1\ndesk-01\nreq-0001\nexec\n1767139200000\n" + digest;
  EXPECT_EQ(sha256_hex(as_bytes(text)), "38ece53a00416036ad9f2d3a1c4a93be9d7cf32b0f1194f77f38e20fca710162");
}

TEST(SecureRandom, FillsAndFormats) {
  EXPECT_EQ(random_hex(8).size(), 16u);
  EXPECT_NE(random_hex(16), random_hex(16));
}

}  // namespace
}  // namespace tovek::core
