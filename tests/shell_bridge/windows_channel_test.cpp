// The Windows program's page channel (src/shell_windows/assets/channel_script.js) with the shared page
// script in a real web engine. WebKitGTK has no window.chrome.webview, so a small host of the test's own
// plays it in the page: it keeps what was posted and answers as the Windows shell does, {id, outcome}.
// The Linux channel is left out (its handler is not registered), so the page script can only meet the
// Windows one.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "page_server.h"
#include "shell_windows_channel.h"
#include "web_view_harness.h"

namespace tovek::shell::bridge {
namespace {

namespace json = boost::json;
using testing::PageServer;
using testing::WebViewHarness;

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};
const auto* const gtk_environment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// The host side of window.chrome.webview: "device_info" answers a result, every other command a refusal
// naming it; answers arrive later, as messages.
const char* const kFakeHost = R"(
window.__posted = [];
(function () {
  const listeners = [];
  window.chrome = { webview: {
    postMessage(message) {
      window.__posted.push(message);
      const outcome = message.command === 'device_info' ? [true, { supported: true, paired: false }]
                                                        : [false, 'refused: ' + message.command];
      setTimeout(() => { for (const l of listeners) l({ data: { id: message.id, outcome } }); }, 0);
    },
    addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
  } };
})();
)";

std::string with_origin(std::string_view script, const std::string& origin) {
  std::string out(script);
  const std::string placeholder = "\"__TOVEK_ORIGIN__\"";
  for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at)) {
    out.replace(at, placeholder.size(), json::serialize(json::value(origin)));
  }
  return out;
}

TEST(WindowsChannel, ThePageScriptsCallsTravelThroughChromeWebviewAndTheirAnswersComeBack) {
  PageServer app;
  PageServer foreign;
  app.add("/app", "<!doctype html><title>app</title><body>app</body>");
  foreign.add("/page", "<!doctype html><title>foreign</title><body>foreign</body>");
  const auto app_url = *url::parse(app.origin() + "/");

  PageBridgeOptions options;
  options.app_origin = app_url.origin();
  options.permissions = PermissionSet(app_url.origin(), "linux");
  options.resolve_in_app = [](std::optional<std::string_view>) { return std::optional<std::string>(); };
  options.device = unsupported_device_commands();
  options.show_notification = [](NotificationRequest, NotificationDone done) { done(std::nullopt); };
  WebViewHarness view(std::move(options), kFakeHost + with_origin(windows_channel::channel_script_js(), app.origin()));
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      webkit_web_view_get_user_content_manager(view.view()), "tovek", "tovek-bridge");

  view.load(app.origin() + "/app");
  EXPECT_EQ(view.run(R"(
    const reason = p => p.then(v => 'resolved ' + JSON.stringify(v), e => 'rejected ' + e);
    return [await reason(__TOVEK_DESKTOP__.device.info()),
            await reason(__TOVEK_DESKTOP__.device.setPaused(true))];
  )"),
            R"(["resolved {\"supported\":true,\"paired\":false}","rejected refused: device_set_paused"])");
  // What reached the host: the call id, the command and its arguments as JSON text.
  const std::string posted = view.run(R"(return window.__posted.filter(m => m.command !== 'notification_permission')
                                                 .map(m => [typeof m.id, m.command, m.args]);)");
  EXPECT_EQ(posted, R"([["string","device_info","{}"],["string","device_set_paused","{\"paused\":true}"]])");

  // A page of another origin gets no channel: nothing is posted from it.
  view.load(foreign.origin() + "/page");
  EXPECT_EQ(view.run("return [typeof window.__TOVEK_DESKTOP__, window.__posted.length];"), R"(["undefined",0])");
}

}  // namespace
}  // namespace tovek::shell::bridge
