// Admitting accepted requests: at most eight in flight per connection, one cancel signal each.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "device/ops/ops_context.h"
#include "device/protocol/in_flight_registry.h"
#include "device/protocol/op_kind.h"
#include "device/protocol/outbound_queue.h"
#include "device/protocol/request_task.h"

namespace tovek::device::protocol {

struct DispatchResult {
  bool accepted = false;
  std::string busy_response;  // the "error"/"busy" failure when not accepted

  static DispatchResult started() { return {true, {}}; }
  static DispatchResult busy(std::string response) { return {false, std::move(response)}; }
};

// With a free slot and the id not in flight: registers a cancel signal under the id and starts a
// `RequestTask` on the runtime without waiting for it. Otherwise the "busy" failure response, with
// nothing registered and no log line.
DispatchResult dispatch_request(InFlightRegistry& registry, const OutboundSender& queue,
                                std::shared_ptr<const ops::OpsContext> context, std::string id, OpKind op,
                                core::json::value args, const RequestRuntime& runtime);

// Removes the id from the registry and, if it was there, fires its cancel signal. A request that is not
// (or no longer) registered is left alone.
bool cancel_request(InFlightRegistry& registry, std::string_view id);

}  // namespace tovek::device::protocol
