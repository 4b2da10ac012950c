#include "shell/bridge/device_commands.h"

#include <utility>

#include "core/json.h"

namespace tovek::shell::bridge {
namespace {

class UnsupportedDeviceCommands final : public DeviceCommands {
 public:
  void info(Reply reply) override { reject(reply); }
  void complete(std::string, std::string, std::string, Reply reply) override { reject(reply); }
  void set_paused(bool, Reply reply) override { reject(reply); }
  void forget(Reply reply) override { reject(reply); }

 private:
  static void reject(const Reply& reply) { reply(std::unexpected(std::string("device_unsupported"))); }
};

std::string text_arg(const boost::json::object& args, std::string_view key) {
  const auto* s = core::json::find_string(args, key);
  return s ? std::string(s->data(), s->size()) : std::string();
}

}  // namespace

std::shared_ptr<DeviceCommands> unsupported_device_commands() { return std::make_shared<UnsupportedDeviceCommands>(); }

void register_device_commands(Dispatcher& dispatcher, std::shared_ptr<DeviceCommands> commands) {
  if (!commands) commands = unsupported_device_commands();
  dispatcher.on("device_info", [commands](const boost::json::object&, Reply reply) { commands->info(reply); });
  dispatcher.on("device_complete", [commands](const boost::json::object& args, Reply reply) {
    commands->complete(text_arg(args, "deviceId"), text_arg(args, "pairingToken"), text_arg(args, "gatewayUrl"), reply);
  });
  dispatcher.on("device_set_paused", [commands](const boost::json::object& args, Reply reply) {
    const auto* paused = core::json::find(args, "paused");
    commands->set_paused(paused && paused->is_bool() && paused->as_bool(), reply);
  });
  dispatcher.on("device_forget", [commands](const boost::json::object&, Reply reply) { commands->forget(reply); });
}

}  // namespace tovek::shell::bridge
