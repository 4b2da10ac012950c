#include "device/protocol/gateway_message.h"

#include <variant>

#include "core/diagnostics.h"
#include "core/json.h"
#include "device/protocol/dispatch.h"
#include "device/protocol/request_activity.h"
#include "device/protocol/request_checks.h"
#include "device/protocol/request_log.h"
#include "device/protocol/response.h"

namespace tovek::device::protocol {
namespace {

namespace json = core::json;

MessageVerdict handle_request(DeviceState& state, std::string_view device_id, json::object& message,
                              InFlightRegistry& registry, const OutboundSender& queue, const RequestRuntime& runtime) {
  static const WallClock system_clock = system_wall_clock_ms;
  RequestCheck check = check_request(state, device_id, message, runtime.wall_clock ? runtime.wall_clock : system_clock);
  if (auto* refused = std::get_if<RefusedRequest>(&check)) {
    const std::string_view code = ops::to_text(refused->code);
    std::string response = failure_response(refused->id, code, refused->message);
    core::diag(refused_line(refused->id, code));
    const json::string* op = json::find_string(message, "op");
    record_refused(*refused, op ? std::string_view(*op) : std::string_view(), state.ops.get());
    return MessageVerdict::reply(std::move(response));
  }
  auto* accepted = std::get_if<AcceptedRequest>(&check);
  if (accepted == nullptr) return MessageVerdict::ignore();

  const std::string id = accepted->id;
  DispatchResult dispatched = dispatch_request(registry, queue, state.ops, std::move(accepted->id), accepted->op,
                                               std::move(accepted->args), runtime);
  if (!dispatched.accepted) {
    record_busy(id, accepted->op);
    return MessageVerdict::reply(std::move(dispatched.busy_response));
  }
  return MessageVerdict::ignore();
}

}  // namespace

MessageVerdict handle_gateway_message(DeviceState& state, std::string_view device_id, std::string_view text,
                                      InFlightRegistry& registry, const OutboundSender& queue,
                                      const RequestRuntime& runtime) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return MessageVerdict::ignore();
  json::object* message = parsed->if_object();
  if (message == nullptr) return MessageVerdict::ignore();
  const json::string* type = json::find_string(*message, "t");
  if (type == nullptr) return MessageVerdict::ignore();

  if (*type == "cancel") {
    if (const json::string* id = json::find_string(*message, "id")) cancel_request(registry, *id);
    return MessageVerdict::ignore();
  }
  if (*type == "revoke") {
    // The pairing ends: so does whatever it asked for, and the record says why.
    activity::RunningRequests::instance().end_all(activity::EndCause::revoke);
    return MessageVerdict::revoked();
  }
  if (*type != "req") return MessageVerdict::ignore();
  return handle_request(state, device_id, *message, registry, queue, runtime);
}

}  // namespace tovek::device::protocol
