/*
 * Wraps OpenSSL for hashing, random bytes and Ed25519 keys. Keys are built from raw 32-byte
 * values, and each key object keeps those bytes beside the OpenSSL handle made from them. A
 * generated key is a random seed passed through the same path as a supplied one. Owning pointers
 * release OpenSSL objects on every return, so early exits need no cleanup.
 */
#include "core/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace tovek::core {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

}  // namespace

Sha256Digest sha256(ByteView data) {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string sha256_hex(ByteView data) { return hex_lower(sha256(data)); }

bool secure_random(std::span<std::uint8_t> out) {
  // An empty request succeeds without asking the generator.
  if (out.empty()) return true;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::string random_hex(std::size_t byte_count) {
  Bytes buf(byte_count);
  // An empty string means failure, so callers asking for at least one byte must test for it; 8
  // bytes give 16 digits.
  if (!secure_random(buf)) return {};
  return hex_lower(buf);
}

struct Ed25519PublicKey::Handle {
  PkeyPtr pkey;
};

Ed25519PublicKey::Ed25519PublicKey(std::shared_ptr<Handle> handle, const Ed25519PublicBytes& raw)
    : handle_(std::move(handle)), raw_(raw) {}

std::optional<Ed25519PublicKey> Ed25519PublicKey::from_bytes(ByteView raw) {
  if (raw.size() != 32) return std::nullopt;
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!pkey) return std::nullopt;
  Ed25519PublicBytes bytes{};
  std::copy(raw.begin(), raw.end(), bytes.begin());
  return Ed25519PublicKey(std::make_shared<Handle>(Handle{std::move(pkey)}), bytes);
}

bool Ed25519PublicKey::verify(ByteView message, ByteView signature) const {
  // Checking the length first means that a truncated or overlong signature never reaches OpenSSL.
  if (!handle_ || signature.size() != 64) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL therefore takes the message
  // in one call, not in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, handle_->pkey.get()) != 1) return false;
  // Only 1 means a match: 0 is a mismatch and negative values are errors, so a plain truth test
  // would accept errors.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

struct Ed25519PrivateKey::Handle {
  PkeyPtr pkey;
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Handle> handle, SecretBytes seed, const Ed25519PublicBytes& pub)
    : handle_(std::move(handle)), seed_(std::move(seed)), public_(pub) {}
// Defaulted here, after Handle is complete, because unique_ptr needs the full type to delete it.
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::from_seed(ByteView seed32) {
  if (seed32.size() != 32) return std::nullopt;
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed32.data(), seed32.size()));
  if (!pkey) return std::nullopt;
  Ed25519PublicBytes pub{};
  // Goes in as the buffer's capacity and comes back as the length written, hence the comparison
  // afterwards.
  std::size_t pub_len = pub.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &pub_len) != 1 || pub_len != pub.size()) {
    return std::nullopt;
  }
  return Ed25519PrivateKey(std::make_unique<Handle>(Handle{std::move(pkey)}), SecretBytes(seed32), pub);
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::generate() {
  // This temporary seed is wiped on return; the key holds its own copy, made in from_seed.
  SecretBytes seed(32);
  if (!secure_random(std::span<std::uint8_t>(seed.data(), seed.size()))) return std::nullopt;
  return from_seed(seed.view());
}

Ed25519Signature Ed25519PrivateKey::sign(ByteView message) const {
  Ed25519Signature sig{};
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, handle_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) {
    // Signing with a valid Ed25519 key does not fail short of memory exhaustion; an all-zero
    // signature never verifies, so the peer refuses rather than accepting anything.
    sig.fill(0);
  }
  return sig;
}

}  // namespace tovek::core
