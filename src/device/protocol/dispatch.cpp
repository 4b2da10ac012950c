#include "device/protocol/dispatch.h"

#include "device/protocol/response.h"

namespace tovek::device::protocol {

DispatchResult dispatch_request(InFlightRegistry& registry, const OutboundSender& queue,
                                std::shared_ptr<const ops::OpsContext> context, std::string id, OpKind op,
                                core::json::value args, const RequestRuntime& runtime) {
  if (registry.full() || registry.contains(id)) return DispatchResult::busy(failure_response(id, "error", "busy"));

  // Only "exec" observes its signal; "read" and "write" hold a slot that nothing needs to fire.
  ops::CancelPair cancel = op == OpKind::exec ? ops::make_cancel_pair(runtime.tasks) : ops::CancelPair{};
  registry.insert(id, std::move(cancel.sender));
  RequestTaskInput input{
      .id = std::move(id),
      .op = op,
      .args = std::move(args),
      .cancel = std::move(cancel.signal),
      .context = std::move(context),
      .queue = queue,
      .blocking = runtime.blocking,
      .operations = runtime.operations,
  };
  start_request_task(std::move(input), runtime.tasks);
  return DispatchResult::started();
}

bool cancel_request(InFlightRegistry& registry, std::string_view id) { return registry.cancel(id); }

}  // namespace tovek::device::protocol
