// The page's device object against the real device agent: key store, record and runtime.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "device/agent.h"
#include "device/client/runtime.h"
#include "page_server.h"
#include "shell/bridge/agent_device_commands.h"
#include "support/gtk_environment.h"
#include "web_view_harness.h"

namespace tovek::shell::bridge {
namespace {

namespace json = boost::json;
using testing::PageServer;
using testing::WebViewHarness;

// Opens a page view whose app origin is the test server's, with the device commands built on
// `device`; a null registration is allowed and gives the unsupported case. Notifications are
// answered at once with no error, so these tests need no notification server.
std::unique_ptr<WebViewHarness> view_with(PageServer& app, std::shared_ptr<const device::DeviceRegistration> device) {
  const auto origin = url::parse(app.origin() + "/")->origin();
  PageBridgeOptions options;
  options.app_origin = origin;
  options.permissions = PermissionSet(origin, "linux");
  options.device = agent_device_commands(std::move(device));
  options.show_notification = [](NotificationRequest, NotificationDone done) { done(std::nullopt); };
  return std::make_unique<WebViewHarness>(std::move(options));
}

TEST(BridgeDevice, PageCommandsRunOnTheAgentAndAnswerAsItSays) {
  // Declared first so that it is destroyed last: the agent's link starter is made from this
  // runtime's environment, and the registration and the view below must be gone before it.
  device::client::DeviceRuntime runtime;
  device::AgentOptions agent;
  agent.link = device::client::make_link_starter(runtime.link_env());
  auto prepared = device::prepare_device_agent("1.2.3", std::move(agent));
  ASSERT_TRUE(prepared.has_value());
  auto registration = std::make_shared<const device::DeviceRegistration>(std::move(*prepared));

  PageServer app;
  app.add("/app", "<!doctype html><title>app</title>");
  auto view = view_with(app, registration);
  view->load(app.origin() + "/app");
  // The awaits run in the order written, and that order matters: `info` is read before forget() so
  // that its key can be compared with the one afterwards. String() turns an undefined result into
  // text, because JSON would drop an undefined property.
  const auto text = view->run(R"(
    const d = window.__TOVEK_DESKTOP__.device;
    const info = await d.info();
    const again = await d.info();
    return {
      keys: Object.keys(info), supported: info.supported, paired: info.paired, appVersion: info.appVersion,
      sameKey: info.publicKey === again.publicKey && info.publicKey.length > 0,
      badId: await d.complete({ deviceId: 'has space', pairingToken: 't', gatewayUrl: 'wss://127.0.0.1:1/' }),
      badGateway: await d.complete({ deviceId: 'd1', pairingToken: 't', gatewayUrl: 'https://127.0.0.1:1/' }),
      paused: String(await d.setPaused(true)),
      pausedInfo: (await d.info()).paused,
      forgot: String(await d.forget()),
      newKey: (await d.info()).publicKey !== info.publicKey,
    };
  )");
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.is_object()) << text;
  const auto& result = parsed.as_object();
  // Arrays compare element by element, so this fixes the order of the properties as well as their
  // names. deviceId and keyId are present even though the device is not paired.
  EXPECT_EQ(result.at("keys"), json::parse(R"(["supported","paired","deviceId","paused","connected","publicKey",)"
                                           R"("keyId","hostname","os","arch","appVersion"])"));
  EXPECT_EQ(result.at("supported"), true);
  EXPECT_EQ(result.at("paired"), false);
  EXPECT_EQ(result.at("appVersion"), "1.2.3");
  EXPECT_EQ(result.at("sameKey"), true);
  // Bad input resolves with ok false and a reason instead of rejecting: an id with a space is
  // invalid_input, and an https address where wss is wanted is invalid_gateway.
  EXPECT_EQ(result.at("badId"), json::parse(R"({"ok":false,"error":"invalid_input"})"));
  EXPECT_EQ(result.at("badGateway"), json::parse(R"({"ok":false,"error":"invalid_gateway"})"));
  EXPECT_EQ(result.at("paused"), "undefined");
  EXPECT_EQ(result.at("pausedInfo"), true);
  EXPECT_EQ(result.at("forgot"), "undefined");
  // forget() replaces the key pair even on a device that was never paired.
  EXPECT_EQ(result.at("newKey"), true);
}

TEST(BridgeDevice, WithoutARegistrationEveryCommandIsUnsupported) {
  PageServer app;
  app.add("/app", "<!doctype html><title>app</title>");
  auto view = view_with(app, nullptr);
  view->load(app.origin() + "/app");
  // Each promise is turned into text on both paths, since a bare await would stop the script at
  // the first rejection. The empty argument to complete() also yields device_unsupported, not an
  // input error, so the missing registration is noticed first.
  EXPECT_EQ(view->run(R"(
    const d = window.__TOVEK_DESKTOP__.device;
    const outcome = p => p.then(v => 'resolved ' + v, e => 'rejected ' + e);
    return [await outcome(d.info()), await outcome(d.complete({})), await outcome(d.setPaused(true)),
            await outcome(d.forget())];
  )"),
            R"(["rejected device_unsupported","rejected device_unsupported","rejected device_unsupported",)"
            R"("rejected device_unsupported"])");
}

}  // namespace
}  // namespace tovek::shell::bridge
