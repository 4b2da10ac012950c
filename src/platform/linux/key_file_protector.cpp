#include "platform/linux/key_file_protector.h"

#include <array>
#include <cstring>
#include <fstream>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <unistd.h>

#include "core/crypto.h"

namespace tovek::platform::linux_os {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kCheckSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 1 + kSaltSize + kCheckSize;
constexpr std::size_t kOverhead = kHeaderSize + kNonceSize + kTagSize;

constexpr std::string_view kKeyInfo = "tovek device-key file v1: key";
constexpr std::string_view kCheckInfo = "tovek device-key file v1: binding check";

// Length-prefixed fields, so that no two different bindings give the same input.
core::SecretBytes key_material(const KeyFileBinding& binding, core::ByteView entropy) {
  core::Bytes out;
  auto append = [&](core::ByteView field) {
    const auto n = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), field.begin(), field.end());
  };
  append(core::as_bytes(binding.machine_id));
  append(core::as_bytes(binding.user_id));
  append(entropy);
  core::SecretBytes secret(out);
  core::secure_zero(out.data(), out.size());
  return secret;
}

bool hkdf_sha256(const core::SecretBytes& ikm, core::ByteView salt, std::string_view info, std::uint8_t* out,
                 std::size_t out_size) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", digest, 0),
      OSSL_PARAM_construct_octet_string("key", const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string("salt", const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string("info", const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(ctx, out, out_size, params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

struct Derived {
  core::SecretBytes key{32};
  std::array<std::uint8_t, kCheckSize> check{};
};

std::optional<Derived> derive(const KeyFileBinding& binding, core::ByteView entropy, core::ByteView salt) {
  const core::SecretBytes ikm = key_material(binding, entropy);
  Derived d;
  if (!hkdf_sha256(ikm, salt, kKeyInfo, d.key.data(), d.key.size()) ||
      !hkdf_sha256(ikm, salt, kCheckInfo, d.check.data(), d.check.size())) {
    return std::nullopt;
  }
  return d;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

class KeyFileProtector final : public DataProtector {
 public:
  explicit KeyFileProtector(KeyFileBinding binding) : binding_(std::move(binding)) {}

  std::expected<core::Bytes, ProtectError> protect(core::ByteView plain, core::ByteView entropy) override {
    core::Bytes out(kHeaderSize + kNonceSize + plain.size() + kTagSize);
    out[0] = kVersion;
    std::uint8_t* salt = out.data() + 1;
    std::uint8_t* nonce = out.data() + kHeaderSize;
    if (!core::secure_random({salt, kSaltSize}) || !core::secure_random({nonce, kNonceSize})) {
      return std::unexpected(ProtectError{"secure random generator failed"});
    }
    auto derived = derive(binding_, entropy, {salt, kSaltSize});
    if (!derived) return std::unexpected(ProtectError{"key derivation failed"});
    std::memcpy(out.data() + 1 + kSaltSize, derived->check.data(), kCheckSize);

    CipherCtx c;
    int len = 0;
    std::uint8_t* cipher = nonce + kNonceSize;
    std::uint8_t* tag = cipher + plain.size();
    if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, derived->key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, out.data(), static_cast<int>(kHeaderSize)) != 1 ||
        EVP_EncryptUpdate(c.ctx, cipher, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, cipher + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
      return std::unexpected(ProtectError{"encryption failed"});
    }
    return out;
  }

  std::expected<core::SecretBytes, UnprotectError> unprotect(core::ByteView data, core::ByteView entropy) override {
    if (data.size() < kOverhead || data[0] != kVersion) {
      return std::unexpected(UnprotectError{UnprotectFailure::corrupt, "not a protected key file"});
    }
    const core::ByteView salt = data.subspan(1, kSaltSize);
    const core::ByteView check = data.subspan(1 + kSaltSize, kCheckSize);
    const core::ByteView nonce = data.subspan(kHeaderSize, kNonceSize);
    const std::size_t cipher_size = data.size() - kOverhead;
    const core::ByteView cipher = data.subspan(kHeaderSize + kNonceSize, cipher_size);
    const core::ByteView tag = data.subspan(data.size() - kTagSize, kTagSize);

    auto derived = derive(binding_, entropy, salt);
    if (!derived) return std::unexpected(UnprotectError{UnprotectFailure::locked, "key derivation failed"});
    if (CRYPTO_memcmp(derived->check.data(), check.data(), kCheckSize) != 0) {
      return std::unexpected(UnprotectError{UnprotectFailure::locked, "protected for another user or computer"});
    }

    core::SecretBytes plain(cipher_size);
    CipherCtx c;
    int len = 0;
    int final_len = 0;
    if (c.ctx == nullptr ||
        EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, derived->key.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, data.data(), static_cast<int>(kHeaderSize)) != 1 ||
        EVP_DecryptUpdate(c.ctx, plain.data(), &len, cipher.data(), static_cast<int>(cipher_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<std::uint8_t*>(tag.data())) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, plain.data() + len, &final_len) != 1) {
      return std::unexpected(UnprotectError{UnprotectFailure::corrupt, "the protected key file is damaged"});
    }
    return plain;
  }

 private:
  KeyFileBinding binding_;
};

// The machine id is 32 hexadecimal digits on one line.
std::optional<std::string> read_machine_id(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  if (line.size() != 32) return std::nullopt;
  for (char ch : line) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return std::nullopt;
  }
  return line;
}

// Fails every call: protection without a machine id would bind to nothing.
class UnboundProtector final : public DataProtector {
 public:
  std::expected<core::Bytes, ProtectError> protect(core::ByteView, core::ByteView) override {
    return std::unexpected(ProtectError{"no machine id"});
  }
  std::expected<core::SecretBytes, UnprotectError> unprotect(core::ByteView, core::ByteView) override {
    return std::unexpected(UnprotectError{UnprotectFailure::locked, "no machine id"});
  }
};

}  // namespace

std::optional<KeyFileBinding> current_key_file_binding() {
  auto id = read_machine_id("/etc/machine-id");
  if (!id) id = read_machine_id("/var/lib/dbus/machine-id");
  if (!id) return std::nullopt;
  return KeyFileBinding{*id, std::to_string(::getuid())};
}

std::shared_ptr<DataProtector> make_key_file_protector(KeyFileBinding binding) {
  return std::make_shared<KeyFileProtector>(std::move(binding));
}

}  // namespace tovek::platform::linux_os

namespace tovek::platform {

std::shared_ptr<DataProtector> make_user_data_protector() {
  if (auto binding = linux_os::current_key_file_binding()) return linux_os::make_key_file_protector(*binding);
  return std::make_shared<linux_os::UnboundProtector>();
}

}  // namespace tovek::platform
