#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "build_config/build_config.h"
#include "shell/bridge/access.h"
#include "shell/bridge/commands.h"
#include "shell/bridge/dispatcher.h"

namespace tovek::shell::bridge {
namespace {

namespace json = boost::json;

url::Origin origin_of(std::string_view text) { return url::parse(text)->origin(); }

TEST(CommandTable, DeclaresTwelveRegistersSixAndNamesPermissions) {
  std::vector<std::string> registered;
  std::vector<std::string> declared_only;
  for (const auto& c : declared_commands()) (c.registered ? registered : declared_only).emplace_back(c.name);
  EXPECT_EQ(registered, (std::vector<std::string>{"notify", "notification_permission", "device_info",
                                                  "device_complete", "device_set_paused", "device_forget"}));
  EXPECT_EQ(declared_only, (std::vector<std::string>{"open_link", "push_forget", "push_request", "push_settings",
                                                     "push_status", "push_view"}));
  EXPECT_EQ(allow_permission("device_set_paused"), "allow-device-set-paused");
  EXPECT_EQ(deny_permission("notification_permission"), "deny-notification-permission");
  EXPECT_EQ(find_registered_command("push_status"), nullptr);
  EXPECT_EQ(find_registered_command("Notify"), nullptr);

  std::vector<std::string> ids;
  for (const auto& c : capabilities()) ids.emplace_back(c.identifier);
  EXPECT_EQ(ids, (std::vector<std::string>{"tovek-remote", "tovek-android", "tovek-device"}));
}

TEST(CommandTable, CapabilitiesResolveToOneMainWindowRulePerRegisteredCommand) {
  std::vector<std::string> commands;
  for (const auto& rule : resolve_rules("linux")) {
    EXPECT_EQ(rule.window, "main");
    commands.push_back(rule.command);
  }
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::string>{"device_complete", "device_forget", "device_info",
                                                "device_set_paused", "notification_permission", "notify"}));
}

struct CallerCase {
  const char* what;
  std::string window;
  std::string method;
  std::optional<std::string> origin;
  std::optional<std::string> invoke;
  std::optional<std::string> content_type;
  bool admitted;
};

TEST(PermissionSet, AdmitsOnlyBridgeCallsFromTheRemoteOriginInMain) {
  const PermissionSet set(origin_of("http://127.0.0.1:47801/"), "linux", "k3y");
  const std::optional<std::string> json_type = "application/json";
  const std::vector<CallerCase> cases = {
      {"the application page", "main", "POST", "http://127.0.0.1:47801", "k3y", json_type, true},
      {"charset parameter", "main", "POST", "http://127.0.0.1:47801", "k3y", "Application/JSON; charset=utf-8", true},
      {"another window", "settings", "POST", "http://127.0.0.1:47801", "k3y", json_type, false},
      {"no window", "", "POST", "http://127.0.0.1:47801", "k3y", json_type, false},
      {"another port", "main", "POST", "http://127.0.0.1:47802", "k3y", json_type, false},
      {"another host", "main", "POST", "http://localhost:47801", "k3y", json_type, false},
      {"another scheme", "main", "POST", "https://127.0.0.1:47801", "k3y", json_type, false},
      {"sandboxed frame", "main", "POST", "null", "k3y", json_type, false},
      {"local page origin", "main", "POST", "tovek-local://localhost", "k3y", json_type, false},
      {"no Origin (no-cors)", "main", "POST", std::nullopt, "k3y", json_type, false},
      {"Origin with a path", "main", "POST", "http://127.0.0.1:47801/app", "k3y", json_type, false},
      {"without the invoke header", "main", "POST", "http://127.0.0.1:47801", std::nullopt, json_type, false},
      {"with another key", "main", "POST", "http://127.0.0.1:47801", "k3z", json_type, false},
      {"a simple form post", "main", "POST", "http://127.0.0.1:47801", "k3y", "text/plain", false},
      {"GET", "main", "GET", "http://127.0.0.1:47801", "k3y", json_type, false},
  };
  for (const auto& c : cases) {
    CallerFacts facts{c.window, c.method, c.origin, c.invoke, c.content_type};
    EXPECT_EQ(set.admits_caller(facts), c.admitted) << c.what;
  }
  EXPECT_EQ(set.origin_text(), "http://127.0.0.1:47801");

  const PermissionSet keyless(origin_of("http://127.0.0.1:47801/"), "linux", "");
  EXPECT_FALSE(keyless.admits_caller(CallerFacts{"main", "POST", "http://127.0.0.1:47801", "", "application/json"}));
}

TEST(PermissionSet, TheBuildSetNamesTheDefaultOriginWithAFreshKey) {
  const auto a = PermissionSet::for_build();
  EXPECT_EQ(a.origin_text() + "/", url::parse(build_config::kDefaultAppUrl)->origin().serialize() + "/");
  EXPECT_EQ(a.invoke_key().size(), 32u);
  EXPECT_NE(a.invoke_key(), PermissionSet::for_build().invoke_key());
}

TEST(PermissionSet, DefaultPortsCompareAsTheSameOrigin) {
  const PermissionSet set(origin_of("https://app.example.com:443/x"), "linux", "k3y");
  CallerFacts facts{"main", "POST", "https://app.example.com", "k3y", "application/json"};
  EXPECT_TRUE(set.admits_caller(facts));
  EXPECT_EQ(set.origin_text(), "https://app.example.com");
}

TEST(PermissionSet, MobilePlatformsResolveNoDeviceCommands) {
  const PermissionSet set(origin_of("http://127.0.0.1:47801/"), "android", "k3y");
  CallerFacts facts{"main", "POST", "http://127.0.0.1:47801", "k3y", "application/json"};
  EXPECT_TRUE(set.admits_command(facts, "notify"));
  EXPECT_FALSE(set.admits_command(facts, "device_info"));
}

TEST(CommandUri, TakesTheSinglePathSegmentOfTheChannelScheme) {
  EXPECT_EQ(command_from_uri("tovek-ipc://localhost/notify"), "notify");
  EXPECT_EQ(command_from_uri("tovek-ipc://localhost/push_status"), "push_status");
  for (const char* bad : {"tovek-ipc://localhost/", "tovek-ipc://other/notify", "tovek-ipc://localhost/a/b",
                          "tovek-ipc://localhost/notify?x", "tovek-ipc://localhost:1/notify",
                          "http://localhost/notify"}) {
    EXPECT_EQ(command_from_uri(bad), std::nullopt) << bad;
  }
}

// Runs one call through a dispatcher whose bodies echo their arguments.
struct Harness {
  Dispatcher dispatcher{PermissionSet(origin_of("http://127.0.0.1:47801/"), "linux", "k3y")};
  std::vector<std::string> ran;

  Harness() {
    for (const auto& c : declared_commands()) {
      if (!c.registered) continue;
      std::string name(c.name);
      dispatcher.on(name, [this, name](const json::object& args, Reply reply) {
        ran.push_back(name);
        reply(json::value(args));
      });
    }
  }

  IpcResponse call(std::string_view command, std::string_view body,
                   std::optional<std::string_view> origin = "http://127.0.0.1:47801",
                   std::optional<std::string_view> key = "k3y") {
    IpcResponse out;
    int answers = 0;
    dispatcher.dispatch(IpcCall{CallerFacts{"main", "POST", origin, key, "application/json"}, command, body},
                        [&](IpcResponse r) {
                          out = std::move(r);
                          ++answers;
                        });
    EXPECT_EQ(answers, 1);
    return out;
  }
};

TEST(Dispatcher, RefusesWithThreeDistinctKinds) {
  Harness h;
  const auto unknown = h.call("push_status", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"("unknown_command: push_status")");
  EXPECT_EQ(unknown.allow_origin, "http://127.0.0.1:47801");

  // Not allowed, whatever the command. Only our own page script (it has the key) on another origin may
  // read why; a frame without the key, or one whose origin is opaque, learns nothing.
  struct Refused {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> key;
    std::optional<std::string> reader;
  };
  const Refused refused[] = {
      {"http://127.0.0.1:47802", "k3y", "http://127.0.0.1:47802"},
      {"http://127.0.0.1:47802", "guess", std::nullopt},
      {"http://127.0.0.1:47802", std::nullopt, std::nullopt},
      {"null", "k3y", std::nullopt},
      {"tovek-local://localhost", "k3y", std::nullopt},
      {"http://127.0.0.1:47802/app", "k3y", std::nullopt},
      {std::nullopt, "k3y", std::nullopt},
  };
  for (const auto& r : refused) {
    for (const char* command : {"push_status", "device_info"}) {
      const auto foreign = h.call(command, "{}", r.origin, r.key);
      EXPECT_EQ(foreign.status, 403) << r.origin.value_or("(none)");
      EXPECT_EQ(foreign.body, "\"not_allowed: " + std::string(command) + "\"");
      EXPECT_EQ(foreign.allow_origin, r.reader) << r.origin.value_or("(none)") << " " << r.key.value_or("(none)");
    }
  }

  const auto no_title = h.call("notify", R"({"body":"b"})");
  EXPECT_EQ(no_title.status, 400);
  EXPECT_EQ(no_title.body, R"("invalid_args: notify key title: missing required key")");

  EXPECT_EQ(h.call("Notify", "{}").status, 404);
  EXPECT_TRUE(h.ran.empty());
}

TEST(Dispatcher, ChecksArgumentShapesBeforeTheBody) {
  struct Case {
    const char* command;
    const char* body;
    const char* result;  // the echoed arguments, or the refusal text
  };
  const Case cases[] = {
      {"notify", R"({"title":"t"})", R"({"title":"t","body":null,"tag":null,"url":null})"},
      {"notify", R"({"title":"t","body":null,"tag":"x","url":"/app","extra":1})",
       R"({"title":"t","body":null,"tag":"x","url":"/app"})"},
      {"notify", R"({"title":null})", R"("invalid_args: notify key title: expected a string")"},
      {"notify", R"({"title":"t","body":5})", R"("invalid_args: notify key body: expected a string or null")"},
      {"device_set_paused", R"({"paused":"true"})", R"("invalid_args: device_set_paused key paused: expected a boolean")"},
      {"device_set_paused", R"({})", R"("invalid_args: device_set_paused key paused: missing required key")"},
      {"device_set_paused", R"({"paused":false})", R"({"paused":false})"},
      {"device_complete", R"({"deviceId":"d","pairingToken":"p"})",
       R"("invalid_args: device_complete key gatewayUrl: missing required key")"},
      {"device_info", "", "{}"},
      {"device_info", "[]", R"("invalid_args: device_info: arguments must be one JSON object")"},
      {"device_info", R"({"a":1,"a":2})", R"("invalid_args: device_info: arguments must be one JSON object")"},
      {"notification_permission", "{", R"("invalid_args: notification_permission: arguments must be one JSON object")"},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(h.call(c.command, c.body).body, c.result) << c.command << " " << c.body;
  }
}

TEST(Dispatcher, AnswersOnceEvenWhenABodyDropsOrThrows) {
  Dispatcher d(PermissionSet(origin_of("http://127.0.0.1:47801/"), "linux", "k3y"));
  std::optional<Reply> kept;
  d.on("device_info", [&](const json::object&, Reply reply) { kept = reply; });
  d.on("device_forget", [](const json::object&, Reply) { throw std::runtime_error("boom"); });
  CallerFacts caller{"main", "POST", "http://127.0.0.1:47801", "k3y", "application/json"};

  std::vector<std::string> answers;
  auto collect = [&](IpcResponse r) { answers.push_back(std::to_string(r.status) + " " + r.body); };
  d.dispatch(IpcCall{caller, "device_info", "{}"}, collect);
  EXPECT_TRUE(answers.empty());  // pending until the body replies
  (*kept)(json::value("first"));
  (*kept)(json::value("second"));
  kept.reset();
  d.dispatch(IpcCall{caller, "device_info", "{}"}, collect);
  kept.reset();  // dropped unanswered
  d.dispatch(IpcCall{caller, "device_forget", "{}"}, collect);
  EXPECT_EQ(answers, (std::vector<std::string>{R"(200 "first")", R"(400 "worker_failed")", R"(400 "worker_failed")"}));
}

}  // namespace
}  // namespace tovek::shell::bridge
