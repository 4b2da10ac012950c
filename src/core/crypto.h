// Ed25519, SHA-256 and secure random over OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/bytes.h"

namespace tovek::core {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Ed25519PublicBytes = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

Sha256Digest sha256(ByteView data);
std::string sha256_hex(ByteView data);

// Fills `out` from the operating system's secure generator. False when it cannot.
bool secure_random(std::span<std::uint8_t> out);

// `byte_count` random bytes as lower-case hex; empty text when the generator fails.
std::string random_hex(std::size_t byte_count);

class Ed25519PublicKey {
 public:
  // Nullopt when the bytes are not 32 or not a usable public key.
  static std::optional<Ed25519PublicKey> from_bytes(ByteView raw);

  // Standard RFC 8032 verification.
  bool verify(ByteView message, ByteView signature) const;
  const Ed25519PublicBytes& bytes() const { return raw_; }

 private:
  struct Handle;
  Ed25519PublicKey(std::shared_ptr<Handle> handle, const Ed25519PublicBytes& raw);
  std::shared_ptr<Handle> handle_;
  Ed25519PublicBytes raw_{};
};

// A signing key; the seed is held in zeroing memory and wiped with the key.
class Ed25519PrivateKey {
 public:
  static std::optional<Ed25519PrivateKey> from_seed(ByteView seed32);
  // A fresh key from the secure generator.
  static std::optional<Ed25519PrivateKey> generate();

  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey(const Ed25519PrivateKey&) = delete;
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey&) = delete;
  ~Ed25519PrivateKey();

  const Ed25519PublicBytes& public_key() const { return public_; }
  const SecretBytes& seed() const { return seed_; }
  Ed25519Signature sign(ByteView message) const;

 private:
  struct Handle;
  Ed25519PrivateKey(std::unique_ptr<Handle> handle, SecretBytes seed, const Ed25519PublicBytes& pub);
  std::unique_ptr<Handle> handle_;
  SecretBytes seed_;
  Ed25519PublicBytes public_{};
};

}  // namespace tovek::core
