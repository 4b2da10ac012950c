// The gateway link: one long-lived task per link that connects, authenticates, runs the message
// exchange and decides what follows when a connection ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/client/control_queue.h"
#include "device/client/first_outcome.h"
#include "device/client/link_env.h"
#include "device/device_state.h"

namespace tovek::device::client {

// Holds the handle of the current link, or nothing, beside the shared state; also carries the link
// environment so that whoever replaces the link starts the new one the same way.
class LinkSlot {
 public:
  explicit LinkSlot(std::shared_ptr<const LinkEnv> env) : env_(std::move(env)) {}

  const std::shared_ptr<const LinkEnv>& env() const { return env_; }

  // Sends a pause value to the current link, if there is one. True when a link took it.
  bool send_paused(bool paused);
  // Stops one running request of the current link's connection by its id. True when a link took it.
  bool cancel_request(std::string request_id);
  bool holds_link();

 private:
  friend void replace_link(LinkSlot& slot, std::optional<LinkHandle> handle);
  std::shared_ptr<const LinkEnv> env_;
  std::mutex mutex_;
  std::optional<LinkHandle> handle_;
};

// Starts a link task and returns its handle at once. The link's generation is the state's counter
// after adding one; an older link ends when it notices the counter moved.
LinkHandle start_link(const std::shared_ptr<const LinkEnv>& env, const std::shared_ptr<DeviceState>& state,
                      std::optional<std::string> pairing_token, std::optional<FirstOutcomeReporter> reporter);

// Stores `handle` (or nothing) in the slot; the handle held before is dropped, which stops its link.
// The old handle is dropped outside the slot's lock.
void replace_link(LinkSlot& slot, std::optional<LinkHandle> handle);

}  // namespace tovek::device::client
