#include "device/protocol/request_checks.h"

#include <optional>

#include "core/base64url.h"
#include "core/bytes.h"
#include "device/protocol/request_id.h"
#include "device/protocol/signing_text.h"

namespace tovek::device::protocol {
namespace {

namespace json = core::json;

constexpr std::size_t kSignatureBytes = 64;

// Only a JSON integer in the unsigned 64-bit range counts; negative, fractional and exponent forms
// do not.
std::optional<std::uint64_t> unsigned_integer(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

bool signed_by_known_key(const RequestSignerKeys& signers, std::string_view signing_text, core::ByteView signature) {
  const core::ByteView message = core::as_bytes(signing_text);
  for (const auto& key : signers.keys) {
    if (key.verify(message, signature)) return true;
  }
  return false;
}

}  // namespace

RequestCheck check_request(DeviceState& state, std::string_view device_id, json::object& message,
                           const std::function<std::uint64_t()>& wall_clock) {
  const bool paused = state.paused.load();
  auto seen = state.replay_cache.lock();
  const std::uint64_t now_ms = wall_clock();

  const json::string* id_value = json::find_string(message, "id");
  if (id_value == nullptr || !is_valid_request_id(*id_value)) return DroppedRequest{};
  std::string id(id_value->data(), id_value->size());
  using ops::ResponseCode;
  const auto refuse = [&](ResponseCode code, std::string_view detail) {
    return RefusedRequest{std::move(id), code, detail, false, {}};
  };
  json::value args;  // null when missing
  const auto refuse_signed = [&](ResponseCode code, std::string_view detail) {
    return RefusedRequest{std::move(id), code, detail, true, std::move(args)};
  };

  const json::string* op_value = json::find_string(message, "op");
  const std::string_view op = op_value ? std::string_view(*op_value) : std::string_view();
  const auto exp = unsigned_integer(json::find(message, "exp"));
  const auto iat = unsigned_integer(json::find(message, "iat"));
  const json::string* sig = json::find_string(message, "sig");
  if (!exp || !iat || sig == nullptr) return refuse(ResponseCode::bad_sig, "bad_sig");

  const json::string* claimed_device = json::find_string(message, "deviceId");
  if (claimed_device == nullptr || std::string_view(*claimed_device) != device_id) {
    return refuse(ResponseCode::bad_sig, "device_mismatch");
  }

  if (auto* found = message.if_contains("args")) args = std::move(*found);
  const std::string signing_text = request_signing_text(device_id, id, op, *exp, args);

  const auto signature = core::base64url_decode(*sig);
  if (!signature || signature->size() != kSignatureBytes) return refuse(ResponseCode::bad_sig, "bad_sig");
  if (!signed_by_known_key(state.request_signer_keys, signing_text, *signature)) {
    return refuse(ResponseCode::bad_sig, "bad_sig");
  }

  // "exp" equal to the current millisecond is still in time; "iat" is never compared with the clock.
  if (*exp < now_ms) return refuse_signed(ResponseCode::expired, "expired");
  const std::uint64_t lifetime = *iat > *exp ? 0 : *exp - *iat;
  if (lifetime > kMaxRequestLifetimeMs) return refuse_signed(ResponseCode::expired, "lifetime_too_long");

  if (seen.contains(id)) return refuse_signed(ResponseCode::replay, "replay");
  seen.insert(id);

  if (paused) return refuse_signed(ResponseCode::paused, "paused");
  const auto kind = parse_op_kind(op);
  if (!kind) return refuse_signed(ResponseCode::error, "unknown_op");
  return AcceptedRequest{std::move(id), *kind, std::move(args)};
}

}  // namespace tovek::device::protocol
