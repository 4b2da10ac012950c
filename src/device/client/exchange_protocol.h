// What the message exchange needs from the request protocol: one session per connection, which owns
// the connection's registry of running requests and hands out the producing side of its response
// queue to request tasks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device/protocol/outbound_queue.h"
#include "device/protocol/request_task.h"

namespace tovek::device {
struct DeviceState;
}

namespace tovek::device::client {

struct ProtocolVerdict {
  enum class Kind { ignore, reply, revoked } kind = Kind::ignore;
  std::string reply;  // for `reply`
};

class ExchangeProtocol {
 public:
  // Dropping the session drops the registry, which cancels every request still running.
  virtual ~ExchangeProtocol() = default;
  // One text message from the gateway.
  virtual ProtocolVerdict on_text(std::string_view text) = 0;
  // The response of `request_id` came back through the queue: forget its registry entry.
  virtual void forget(std::string_view request_id) = 0;
  // The device was paused: cancel every running request and empty the registry.
  virtual void cancel_all() = 0;
  // The user stopped one request: cancel it as a "cancel" message would. Nothing for an unknown id.
  virtual void cancel(std::string_view request_id) { (void)request_id; }
};

// Makes the session of one connection: the state, the device id of this attempt's snapshot, and the
// producing side of the connection's response queue.
using ExchangeProtocolFactory = std::function<std::unique_ptr<ExchangeProtocol>(
    const std::shared_ptr<DeviceState>& state, const std::string& device_id, protocol::OutboundSender outbound)>;

// The request protocol of this program, running its request tasks on `runtime`.
ExchangeProtocolFactory request_protocol(protocol::RequestRuntime runtime);

}  // namespace tovek::device::client
