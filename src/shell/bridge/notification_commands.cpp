#include "shell/bridge/notification_commands.h"

#include <utility>

namespace tovek::shell::bridge {

void register_notification_commands(Dispatcher& dispatcher, InAppResolver resolve, NotificationShower show) {
  dispatcher.on("notify", [resolve = std::move(resolve), show = std::move(show)](const boost::json::object& args,
                                                                                 Reply reply) {
    auto request = make_notification_request(args, resolve);
    if (!request) {
      reply(std::unexpected(std::move(request.error())));
      return;
    }
    // The page's notification fires "show" or "error" from this answer, so it waits for the desktop's.
    show(std::move(*request), [reply](std::optional<std::string> failure) {
      if (failure) {
        reply(std::unexpected(std::string(kNotificationFailed)));
      } else {
        reply(boost::json::value(nullptr));
      }
    });
  });
  dispatcher.on("notification_permission", [](const boost::json::object&, Reply reply) {
    reply(boost::json::value("granted"));
  });
}

}  // namespace tovek::shell::bridge
