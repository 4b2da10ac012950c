#include "devserver/request_signer.h"

#include <chrono>
#include <cstdio>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64url.h"
#include "core/json.h"

namespace tovek::devserver {

std::optional<RequestSigner> RequestSigner::from_pem_file(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!pkey) return std::nullopt;
  core::SecretBytes seed(32);
  std::size_t len = seed.size();
  const bool ok = EVP_PKEY_get_raw_private_key(pkey, seed.data(), &len) == 1 && len == 32;
  EVP_PKEY_free(pkey);
  if (!ok) return std::nullopt;
  auto key = core::Ed25519PrivateKey::from_seed(seed.view());
  if (!key) return std::nullopt;
  return RequestSigner(std::move(*key));
}

std::string RequestSigner::signing_text(const std::string& device_id, const std::string& id, const std::string& op,
                                        std::uint64_t exp, const boost::json::value& args) {
  const std::string digest = core::sha256_hex(core::as_bytes(core::json::canonical_json(args)));
  return "tovek-device-req-v1\n" + device_id + "\n" + id + "\n" + op + "\n" + std::to_string(exp) + "\n" + digest;
}

std::string RequestSigner::signed_request(const std::string& device_id, const std::string& id, const std::string& op,
                                          const boost::json::value& args, std::uint64_t now_ms,
                                          std::uint64_t lifetime_ms) const {
  const std::uint64_t exp = now_ms + lifetime_ms;
  const auto sig = key_.sign(core::as_bytes(signing_text(device_id, id, op, exp, args)));
  boost::json::object req{{"t", "req"},
                          {"id", id},
                          {"op", op},
                          {"args", args},
                          {"exp", exp},
                          {"iat", now_ms},
                          {"deviceId", device_id},
                          {"sig", core::base64url_encode(sig)}};
  return core::json::canonical_json(req);
}

std::uint64_t wall_clock_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace tovek::devserver
