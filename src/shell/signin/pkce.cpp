#include "shell/signin/pkce.h"

#include <array>

#include "core/base64url.h"
#include "core/crypto.h"

namespace tovek::shell {

core::SecretBytes proof_key_verifier(core::ByteView random32) {
  std::string text = core::base64url_encode(random32);
  core::SecretBytes verifier(core::as_bytes(text));
  core::secure_zero(text.data(), text.size());
  return verifier;
}

std::string proof_key_challenge(std::string_view verifier) {
  const core::Sha256Digest digest = core::sha256(core::as_bytes(verifier));
  return core::base64url_encode(digest);
}

std::optional<ProofKey> make_proof_key(const RandomSource& random) {
  core::SecretBytes seed(std::size_t{32});
  if (!random || !random(std::span<std::uint8_t>(seed.data(), seed.size()))) return std::nullopt;
  ProofKey key{proof_key_verifier(seed.view()), {}};
  key.challenge = proof_key_challenge(key.verifier.text());
  return key;
}

RandomSource system_random_source() {
  return [](std::span<std::uint8_t> out) { return core::secure_random(out); };
}

}  // namespace tovek::shell
