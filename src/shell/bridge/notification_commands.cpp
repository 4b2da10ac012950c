#include "shell/bridge/notification_commands.h"

#include <memory>
#include <string>
#include <utility>

#include "core/diagnostics.h"
#include "core/rate_window.h"

namespace tovek::shell::bridge {
namespace {

struct Limiter {
  explicit Limiter(NotificationRate r) : rate(std::move(r)), window(rate.limit, rate.window) {}
  NotificationRate rate;
  core::RateWindow window;
  // Refusals since the last line, and how many of them the report's timer had seen at its last tick.
  std::size_t refused = 0;
  std::size_t refused_at_tick = 0;
  int ticks = 0;
  bool report_pending = false;
};

// One line for a burst of refusals: once a second has passed without one, or a minute into a flood
// that does not stop.
void report_later(const std::shared_ptr<Limiter>& limiter) {
  ++limiter->refused;
  if (limiter->report_pending) return;
  limiter->report_pending = true;
  limiter->refused_at_tick = limiter->refused;
  limiter->ticks = 0;
  if (!limiter->rate.every_second) {
    core::diag("notifications from the page are being refused (at most {} a minute)",
               {std::to_string(limiter->rate.limit)});
    return;
  }
  limiter->rate.every_second([limiter] {
    Limiter& l = *limiter;
    if (l.refused != l.refused_at_tick && ++l.ticks < 60) {
      l.refused_at_tick = l.refused;
      return true;
    }
    core::diag("{} notifications from the page were refused (at most {} a minute)",
               {std::to_string(l.refused), std::to_string(l.rate.limit)});
    l.refused = 0;
    l.report_pending = false;
    return false;
  });
}

}  // namespace

void register_notification_commands(Dispatcher& dispatcher, InAppResolver resolve, NotificationShower show,
                                    NotificationRate rate) {
  auto limiter = std::make_shared<Limiter>(std::move(rate));
  dispatcher.on("notify", [resolve = std::move(resolve), show = std::move(show), limiter](
                              const boost::json::object& args, Reply reply) {
    auto request = make_notification_request(args, resolve);
    if (!request) {
      reply(std::unexpected(std::move(request.error())));
      return;
    }
    if (!limiter->window.admit(limiter->rate.now())) {
      report_later(limiter);
      reply(std::unexpected(std::string(kTooManyNotifications)));
      return;
    }
    if (!limiter->rate.every_second && limiter->report_pending) {
      limiter->report_pending = false;  // the burst is over: the next one is told again
      limiter->refused = 0;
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
  dispatcher.on("notification_permission",
                [](const boost::json::object&, Reply reply) { reply(boost::json::value("granted")); });
}

}  // namespace tovek::shell::bridge
