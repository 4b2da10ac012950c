#include "device/protocol/response.h"

namespace tovek::device::protocol {

namespace json = core::json;

std::string failure_response(std::string_view request_id, std::string_view code, std::string_view message) {
  json::object response;
  response["code"] = code;
  response["id"] = request_id;
  response["message"] = message;
  response["ok"] = false;
  response["t"] = "res";
  return json::canonical_json(response);
}

std::string success_response(std::string_view request_id, const json::value& result) {
  // Written out by hand so a large result is serialised once instead of being copied into an envelope
  // object first; the member names are already in bytewise order.
  const std::string result_text = json::canonical_json(result);
  const std::string id_text = json::quote(request_id);
  static constexpr std::string_view kOpen = "{\"id\":";
  static constexpr std::string_view kMiddle = ",\"ok\":true,\"result\":";
  static constexpr std::string_view kClose = ",\"t\":\"res\"}";
  std::string text;
  text.reserve(kOpen.size() + id_text.size() + kMiddle.size() + result_text.size() + kClose.size());
  text.append(kOpen).append(id_text).append(kMiddle).append(result_text).append(kClose);
  return text;
}

std::string bounded_success_response(std::string_view request_id, const json::value& result) {
  std::string text = success_response(request_id, result);
  if (text.size() > kMaxResponseBytes) return failure_response(request_id, "too_large", "result_too_large");
  return text;
}

}  // namespace tovek::device::protocol
