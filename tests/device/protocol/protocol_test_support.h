// Shared pieces of the request protocol tests: a test signer, hand-built request messages and a
// captured diagnostics stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base64url.h"
#include "core/bytes.h"
#include "core/crypto.h"
#include "core/diagnostics.h"
#include "support/diagnostics.h"

namespace tovek::device::protocol::testing {

// RFC 8032's first test secret; its public key is d75a9801...7511a.
inline core::Ed25519PrivateKey test_signer() {
  core::Bytes seed;
  const std::string hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  for (std::size_t i = 0; i < hex.size(); i += 2)
    seed.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return *core::Ed25519PrivateKey::from_seed(seed);
}

inline core::Ed25519PrivateKey other_signer() {
  const core::Bytes seed(32, 0x42);
  return *core::Ed25519PrivateKey::from_seed(seed);
}

inline constexpr std::string_view kDeviceId = "desk-01";
// A fixed wall clock reading; requests default to being issued now and expiring a minute later.
inline constexpr std::uint64_t kNow = 1700000000000;

// A JSON string literal written independently of the code under test.
inline std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      static const char* digits = "0123456789abcdef";
      out += "\\u00";
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// The members of a request message as raw JSON texts, in the order they will be written.
struct Members {
  std::vector<std::pair<std::string, std::string>> list;

  Members& set(const std::string& key, std::string raw) {
    for (auto& member : list) {
      if (member.first == key) {
        member.second = std::move(raw);
        return *this;
      }
    }
    list.emplace_back(key, std::move(raw));
    return *this;
  }
  Members& erase(const std::string& key) {
    std::erase_if(list, [&](const auto& member) { return member.first == key; });
    return *this;
  }
  std::string text() const {
    std::string out = "{";
    for (const auto& [key, raw] : list) {
      if (out.size() > 1) out += ",";
      out += json_text(key) + ":" + raw;
    }
    return out + "}";
  }
};

struct RequestFields {
  std::string id = "req-1";
  std::optional<std::string> op = "exec";
  // "args" as written in the message (nullopt: no member) and the canonical text the signer hashes.
  std::optional<std::string> args = R"({"command":"echo hi"})";
  std::optional<std::string> canonical_args = std::nullopt;  // defaults to `args`, or "null" when args is missing
  std::uint64_t exp = kNow + 60000;
  std::uint64_t iat = kNow;
  std::string device_id = std::string(kDeviceId);
};

// The signing text built by hand from its definition, hashing a canonical text the test supplies.
inline std::string expected_signing_text(const RequestFields& f) {
  const std::string canonical = f.canonical_args.value_or(f.args.value_or("null"));
  return "tovek-device-req-v1\n" + f.device_id + "\n" + f.id + "\n" + f.op.value_or("") + "\n" + std::to_string(f.exp) +
         "\n" + core::sha256_hex(core::as_bytes(canonical));
}

inline Members signed_members(const RequestFields& f, const core::Ed25519PrivateKey& key = test_signer()) {
  const auto signature = key.sign(core::as_bytes(expected_signing_text(f)));
  Members m;
  m.set("t", "\"req\"");
  m.set("id", json_text(f.id));
  if (f.op) m.set("op", json_text(*f.op));
  if (f.args) m.set("args", *f.args);
  m.set("exp", std::to_string(f.exp));
  m.set("iat", std::to_string(f.iat));
  m.set("deviceId", json_text(f.device_id));
  m.set("sig", json_text(core::base64url_encode(signature)));
  return m;
}

inline std::string signed_request(const RequestFields& f, const core::Ed25519PrivateKey& key = test_signer()) {
  return signed_members(f, key).text();
}

inline std::string refusal(std::string_view id, std::string_view code, std::string_view message) {
  return "{\"code\":" + json_text(code) + ",\"id\":" + json_text(id) + ",\"message\":" + json_text(message) +
         ",\"ok\":false,\"t\":\"res\"}";
}

using test_support::CapturedDiagnostics;

}  // namespace tovek::device::protocol::testing
