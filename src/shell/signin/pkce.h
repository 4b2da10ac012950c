// The proof-key pair of a browser sign-in: a one-time secret verifier kept by the program and its
// challenge, which travels through the browser (the S256 method of RFC 7636).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace tovek::shell {

// Fills the buffer with random bytes; false when no randomness can be had.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

struct ProofKey {
  core::SecretBytes verifier;  // 43 base64url characters (32 random bytes)
  std::string challenge;       // 43 base64url characters of SHA-256 over the verifier's text
};

// The verifier for 32 bytes of randomness.
core::SecretBytes proof_key_verifier(core::ByteView random32);

// base64url without padding of SHA-256 over the verifier's ASCII bytes.
std::string proof_key_challenge(std::string_view verifier);

// A fresh pair from the random source; nullopt when the source fails.
std::optional<ProofKey> make_proof_key(const RandomSource& random);

// The operating system's secure generator.
RandomSource system_random_source();

}  // namespace tovek::shell
