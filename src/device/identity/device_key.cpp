#include "device/identity/device_key.h"

#include <new>

#include "core/base64url.h"

namespace tovek::device {

std::string public_key_text(const core::Ed25519PublicBytes& public_key) { return core::base64url_encode(public_key); }

std::string key_id_text(const core::Ed25519PublicBytes& public_key) {
  const core::Sha256Digest digest = core::sha256(public_key);
  return core::base64url_encode(digest).substr(0, 16);
}

DeviceKey::DeviceKey(core::Ed25519PrivateKey key)
    : key_(std::move(key)),
      public_text_(device::public_key_text(key_.public_key())),
      key_id_(key_id_text(key_.public_key())) {}

std::optional<DeviceKey> DeviceKey::from_seed(core::ByteView seed) {
  if (seed.size() != 32) return std::nullopt;
  auto key = core::Ed25519PrivateKey::from_seed(seed);
  if (!key) return std::nullopt;
  return DeviceKey(std::move(*key));
}

std::optional<DeviceKey> DeviceKey::generate() {
  auto key = core::Ed25519PrivateKey::generate();
  if (!key) return std::nullopt;
  return DeviceKey(std::move(*key));
}

namespace {

// A seed that built a key once builds it again; only running out of memory stops it.
core::Ed25519PrivateKey rebuild(const core::SecretBytes& seed) {
  auto key = core::Ed25519PrivateKey::from_seed(seed.view());
  if (!key) throw std::bad_alloc();
  return std::move(*key);
}

}  // namespace

// The copy re-derives so that it owns, and later wipes, its own seed.
DeviceKey::DeviceKey(const DeviceKey& other)
    : key_(rebuild(other.seed())), public_text_(other.public_text_), key_id_(other.key_id_) {}

DeviceKey& DeviceKey::operator=(const DeviceKey& other) {
  if (this != &other) *this = DeviceKey(other);
  return *this;
}

core::Ed25519Signature DeviceKey::sign(core::ByteView message) const { return key_.sign(message); }

core::SecretBytes DeviceKey::secret_text() const {
  std::string text = core::base64url_encode(seed().view());
  core::SecretBytes out(core::as_bytes(text));
  core::secure_zero(text.data(), text.size());
  return out;
}

}  // namespace tovek::device
