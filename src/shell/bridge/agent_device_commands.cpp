/*
 * Turns each page command into an awaitable on the device registration and answers the page with
 * its outcome. The four commands all go through run, which hands the awaitable to the device
 * runtime and translates its result into the value or error that a Reply takes. The commands see
 * the registration as a plain pointer, while this object and the handlers in flight share its
 * ownership.
 */
#include "shell/bridge/agent_device_commands.h"

#include <string>
#include <utility>

#include "device/commands/device_commands.h"

namespace tovek::shell::bridge {
namespace {

class AgentDeviceCommands final : public DeviceCommands {
 public:
  explicit AgentDeviceCommands(std::shared_ptr<const device::DeviceRegistration> registration)
      : registration_(std::move(registration)) {}

  void info(Reply reply) override { run(device::device_info(registration_.get()), std::move(reply)); }

  void complete(std::string device_id, std::string pairing_token, std::string gateway_url, Reply reply) override {
    run(device::device_complete(registration_.get(), std::move(device_id), std::move(pairing_token),
                                std::move(gateway_url)),
        std::move(reply));
  }

  void set_paused(bool paused, Reply reply) override {
    run(device::device_set_paused(registration_.get(), paused), std::move(reply));
  }

  void forget(Reply reply) override { run(device::device_forget(registration_.get()), std::move(reply)); }

 private:
  // The completion handler captures no `this`: it owns the reply and a share of the registration,
  // so a command may finish after this object is gone. A null registration is passed on as it is,
  // without a check here.
  void run(boost::asio::awaitable<device::CommandResult> body, Reply reply) {
    // The body holds a plain pointer to the registration: keep it alive until the body has answered.
    device::run_device_command(registration_.get(), std::move(body),
                               [keep = registration_, reply = std::move(reply)](device::CommandResult result) {
                                 if (result.resolved) {
                                   reply(std::move(result.value));
                                 } else {
                                   // A rejection becomes the error side of the reply, as text the
                                   // page can read.
                                   reply(std::unexpected(std::string(device::to_text(result.rejection))));
                                 }
                               });
  }

  std::shared_ptr<const device::DeviceRegistration> registration_;
};

}  // namespace

std::shared_ptr<DeviceCommands> agent_device_commands(std::shared_ptr<const device::DeviceRegistration> registration) {
  return std::make_shared<AgentDeviceCommands>(std::move(registration));
}

}  // namespace tovek::shell::bridge
