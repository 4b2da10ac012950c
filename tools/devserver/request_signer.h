// Builds gateway requests signed with the dev request-signing key, as the real gateway does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "core/crypto.h"

namespace tovek::devserver {

class RequestSigner {
 public:
  // Reads an Ed25519 private key in PEM form (the dev profile's request-signer.key).
  static std::optional<RequestSigner> from_pem_file(const std::filesystem::path& path);
  explicit RequestSigner(core::Ed25519PrivateKey key) : key_(std::move(key)) {}

  // The full {"t":"req",...} text, valid from `now_ms` for `lifetime_ms`.
  std::string signed_request(const std::string& device_id, const std::string& id, const std::string& op,
                             const boost::json::value& args, std::uint64_t now_ms,
                             std::uint64_t lifetime_ms = 60000) const;

  // The exact text a request signature covers.
  static std::string signing_text(const std::string& device_id, const std::string& id, const std::string& op,
                                  std::uint64_t exp, const boost::json::value& args);

 private:
  core::Ed25519PrivateKey key_;
};

std::uint64_t wall_clock_ms();

}  // namespace tovek::devserver
