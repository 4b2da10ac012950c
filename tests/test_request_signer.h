// Gateway requests signed with the tests' request-signing key (test_material.h), as the gateway sends
// them: a canonical "req" message whose signature covers the request's signing text.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/base64url.h"
#include "core/bytes.h"
#include "core/crypto.h"
#include "core/json.h"
#include "device/protocol/signing_text.h"
#include "test_material.h"

namespace tovek::test_material {

class RequestSigner {
 public:
  RequestSigner() {
    const std::string file = path("request-signer.key");
    FILE* f = std::fopen(file.c_str(), "r");
    EVP_PKEY* pkey = f != nullptr ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) std::fclose(f);
    std::uint8_t seed[32] = {};
    std::size_t len = sizeof seed;
    if (pkey != nullptr && EVP_PKEY_get_raw_private_key(pkey, seed, &len) == 1) {
      key_ = core::Ed25519PrivateKey::from_seed(core::ByteView(seed, len));
    }
    EVP_PKEY_free(pkey);
  }

  // A "req" message for `device_id`, valid until `exp`, issued at `iat` (milliseconds since the epoch).
  std::string request(const std::string& device_id, const std::string& id, const std::string& op,
                      const core::json::value& args, std::uint64_t exp, std::uint64_t iat) const {
    const std::string text = device::protocol::request_signing_text(device_id, id, op, exp, args);
    const auto sig = key_->sign(core::as_bytes(text));
    core::json::object req;
    req["t"] = "req";
    req["id"] = id;
    req["op"] = op;
    req["args"] = args;
    req["exp"] = exp;
    req["iat"] = iat;
    req["deviceId"] = device_id;
    req["sig"] = core::base64url_encode(core::ByteView(sig.data(), sig.size()));
    return core::json::canonical_json(req);
  }

 private:
  std::optional<core::Ed25519PrivateKey> key_;
};

}  // namespace tovek::test_material
