#include "device/client/exchange_protocol.h"

#include "device/protocol/dispatch.h"
#include "device/protocol/gateway_message.h"
#include "device/protocol/in_flight_registry.h"

namespace tovek::device::client {
namespace {

// Hands each message to the request protocol with this connection's registry and queue.
class RequestProtocolSession final : public ExchangeProtocol {
 public:
  RequestProtocolSession(std::shared_ptr<DeviceState> state, std::string device_id, protocol::OutboundSender outbound,
                         protocol::RequestRuntime runtime)
      : state_(std::move(state)),
        device_id_(std::move(device_id)),
        outbound_(std::move(outbound)),
        runtime_(std::move(runtime)) {}

  ProtocolVerdict on_text(std::string_view text) override {
    auto verdict = protocol::handle_gateway_message(*state_, device_id_, text, registry_, outbound_, runtime_);
    switch (verdict.kind) {
      case protocol::MessageVerdict::Kind::ignore: return {};
      case protocol::MessageVerdict::Kind::reply: return {ProtocolVerdict::Kind::reply, std::move(verdict.text)};
      case protocol::MessageVerdict::Kind::revoked: return {ProtocolVerdict::Kind::revoked, {}};
    }
    return {};
  }

  void forget(std::string_view request_id) override { registry_.remove(request_id); }
  void cancel_all() override { registry_.cancel_all(); }
  void cancel(std::string_view request_id) override { protocol::cancel_request(registry_, request_id); }

 private:
  std::shared_ptr<DeviceState> state_;
  std::string device_id_;
  protocol::OutboundSender outbound_;
  protocol::RequestRuntime runtime_;
  protocol::InFlightRegistry registry_;
};

}  // namespace

ExchangeProtocolFactory request_protocol(protocol::RequestRuntime runtime) {
  return [runtime = std::move(runtime)](const std::shared_ptr<DeviceState>& state, const std::string& device_id,
                                        protocol::OutboundSender outbound) -> std::unique_ptr<ExchangeProtocol> {
    return std::make_unique<RequestProtocolSession>(state, device_id, std::move(outbound), runtime);
  };
}

}  // namespace tovek::device::client
