// The device's Ed25519 signing key and the texts derived from it.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/crypto.h"

namespace tovek::device {

// base64url of the 32 public-key bytes (43 characters).
std::string public_key_text(const core::Ed25519PublicBytes& public_key);
// The first 16 characters of base64url of SHA-256 over the 32 public-key bytes.
std::string key_id_text(const core::Ed25519PublicBytes& public_key);

// An Ed25519 key pair. The seed lives in zeroing memory and is wiped when the key is dropped.
// Copies are explicit re-derivations from the seed, so every copy wipes its own seed.
class DeviceKey {
 public:
  // Nullopt when the seed is not 32 bytes or the key cannot be built.
  static std::optional<DeviceKey> from_seed(core::ByteView seed);
  // A fresh key from the secure generator; nullopt when the generator fails.
  static std::optional<DeviceKey> generate();

  DeviceKey(const DeviceKey& other);
  DeviceKey& operator=(const DeviceKey& other);
  DeviceKey(DeviceKey&&) noexcept = default;
  DeviceKey& operator=(DeviceKey&&) noexcept = default;
  ~DeviceKey() = default;

  core::Ed25519Signature sign(core::ByteView message) const;

  const core::Ed25519PublicBytes& public_key() const { return key_.public_key(); }
  const std::string& public_key_text() const { return public_text_; }
  const std::string& key_id() const { return key_id_; }
  const core::SecretBytes& seed() const { return key_.seed(); }
  // base64url of the seed, as kept in the key stores.
  core::SecretBytes secret_text() const;

 private:
  explicit DeviceKey(core::Ed25519PrivateKey key);
  core::Ed25519PrivateKey key_;
  std::string public_text_;
  std::string key_id_;
};

}  // namespace tovek::device
