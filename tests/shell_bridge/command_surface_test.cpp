/*
 * Checks which bridge commands a page may call and how each call is answered, with no web view
 * involved. The tests climb from the static command table, through the rules its capabilities
 * resolve to on a platform, to PermissionSet, which judges a caller by window and origin text.
 * Dispatcher comes last and joins these steps: it judges the caller, then the command name, then
 * the arguments, and only then runs a body. Harness serves most of the dispatcher tests by
 * registering echoing bodies and flattening each answer into one string.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "build_config/build_config.h"
#include "shell/bridge/access.h"
#include "shell/bridge/commands.h"
#include "shell/bridge/dispatcher.h"

namespace tovek::shell::bridge {
namespace {

namespace json = boost::json;

// The parse result is dereferenced unchecked, so `text` must be a valid URL; path and trailing
// slash drop out of the origin.
url::Origin origin_of(std::string_view text) { return url::parse(text)->origin(); }

// Both lists are compared unsorted, so the order of the command table is pinned as well as its
// content. Permission names swap underscores for hyphens. Lookup is case-sensitive and treats a
// declared but unregistered command such as push_status like an unknown one.
TEST(CommandTable, DeclaresTwelveRegistersSixAndNamesPermissions) {
  std::vector<std::string> registered;
  std::vector<std::string> declared_only;
  // The conditional yields a reference to one of the two vectors, so each command lands in exactly
  // one of them.
  for (const auto& c : declared_commands()) (c.registered ? registered : declared_only).emplace_back(c.name);
  EXPECT_EQ(registered, (std::vector<std::string>{"notify", "notification_permission", "device_info", "device_complete",
                                                  "device_set_paused", "device_forget"}));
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
  // Sorting makes the order of the rules irrelevant, while duplicates stay visible: a command
  // granted twice would appear twice and fail the comparison.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::string>{"device_complete", "device_forget", "device_info", "device_set_paused",
                                                "notification_permission", "notify"}));
}

// An empty `origin` means the caller has none at all, which differs from the text "null" that an
// opaque origin serializes to.
struct CallerCase {
  const char* what;
  std::string window;
  std::optional<std::string> origin;
  bool admitted;
};

TEST(PermissionSet, AdmitsOnlyPagesOfTheRemoteOriginInMain) {
  const PermissionSet set(origin_of("http://127.0.0.1:47801/"), "linux");
  const std::vector<CallerCase> cases = {
      {"the application page", "main", "http://127.0.0.1:47801", true},
      {"another window", "settings", "http://127.0.0.1:47801", false},
      {"no window", "", "http://127.0.0.1:47801", false},
      {"another port", "main", "http://127.0.0.1:47802", false},
      {"another host", "main", "http://localhost:47801", false},
      {"another scheme", "main", "https://127.0.0.1:47801", false},
      {"an opaque origin", "main", "null", false},
      {"local page origin", "main", "tovek-local://localhost", false},
      {"no origin", "main", std::nullopt, false},
      {"origin with a path", "main", "http://127.0.0.1:47801/app", false},
      {"origin with credentials", "main", "http://u@127.0.0.1:47801", false},
  };
  for (const auto& c : cases) {
    CallerFacts facts{c.window, c.origin};
    EXPECT_EQ(set.admits_caller(facts), c.admitted) << c.what;
  }
  EXPECT_EQ(set.origin_text(), "http://127.0.0.1:47801");
}

// The expected origin is derived from the build constant instead of being spelled out, so another
// default URL needs no edit here.
TEST(PermissionSet, TheBuildSetNamesTheDefaultOrigin) {
  const auto set = PermissionSet::for_build();
  EXPECT_EQ(set.origin_text() + "/", url::parse(build_config::kDefaultAppUrl)->origin().serialize() + "/");
}

// 443 is the default port of https, so it vanishes when the set's own origin is serialized. The
// caller's text is not normalized the same way: with ":443" written out it no longer matches.
TEST(PermissionSet, DefaultPortsCompareAsTheSameOrigin) {
  const PermissionSet set(origin_of("https://app.example.com:443/x"), "linux");
  EXPECT_TRUE(set.admits_caller(CallerFacts{"main", "https://app.example.com"}));
  EXPECT_FALSE(set.admits_caller(CallerFacts{"main", "https://app.example.com:443"}));
  EXPECT_EQ(set.origin_text(), "https://app.example.com");
}

// Window and origin are the admitted ones, so the platform alone decides: on android notify keeps
// its rule and device_info has none.
TEST(PermissionSet, MobilePlatformsResolveNoDeviceCommands) {
  const PermissionSet set(origin_of("http://127.0.0.1:47801/"), "android");
  CallerFacts facts{"main", "http://127.0.0.1:47801"};
  EXPECT_TRUE(set.admits_command(facts, "notify"));
  EXPECT_FALSE(set.admits_command(facts, "device_info"));
}

// Runs one call through a dispatcher whose bodies echo their arguments; the answer as the page sees it:
// the result's JSON, or "refused <text>".
struct Harness {
  Dispatcher dispatcher{PermissionSet(origin_of("http://127.0.0.1:47801/"), "linux")};
  // Names of the bodies that ran, in call order; an empty list proves that a refusal came before
  // any body.
  std::vector<std::string> ran;

  Harness() {
    for (const auto& c : declared_commands()) {
      // Declared-only commands get no body here, so calling push_status shows the dispatcher's own
      // answer.
      if (!c.registered) continue;
      std::string name(c.name);
      // `name` is captured by value because it ends with the loop pass. `this` is captured too, so
      // a Harness must stay where it was constructed.
      dispatcher.on(name, [this, name](const json::object& args, Reply reply) {
        ran.push_back(name);
        // Echoing the arguments shows them as the body received them, after checks, null filling
        // and removal of unknown keys.
        reply(json::value(args));
      });
    }
  }

  std::string call(std::string_view command, std::string_view args,
                   std::optional<std::string_view> origin = "http://127.0.0.1:47801") {
    std::string out;
    int answers = 0;
    // The callback writes to locals and `out` is read right after dispatch, so this helper suits
    // only bodies that reply before they return.
    dispatcher.dispatch(PageCall{CallerFacts{"main", origin}, command, args}, [&](CommandResult r) {
      out = r ? json::serialize(*r) : "refused " + r.error();
      ++answers;
    });
    // Counting, instead of setting a flag, catches a second answer as well as a missing one.
    EXPECT_EQ(answers, 1);
    return out;
  }
};

// The same push_status call is unknown_command from the admitted origin but not_allowed from
// another, so a foreign page cannot learn which commands exist.
TEST(Dispatcher, RefusesWithThreeDistinctKinds) {
  Harness h;
  EXPECT_EQ(h.call("push_status", "{}"), "refused unknown_command: push_status");
  // Not allowed, whatever the command: the caller is judged before the name is looked at.
  for (std::optional<std::string_view> origin :
       {std::optional<std::string_view>("http://127.0.0.1:47802"), std::optional<std::string_view>("null"),
        std::optional<std::string_view>("tovek-local://localhost"), std::optional<std::string_view>()}) {
    for (const char* command : {"push_status", "device_info"}) {
      EXPECT_EQ(h.call(command, "{}", origin), "refused not_allowed: " + std::string(command))
          << origin.value_or("(none)");
    }
  }
  EXPECT_EQ(h.call("notify", R"({"body":"b"})"), "refused invalid_args: notify key title: missing required key");
  EXPECT_EQ(h.call("Notify", "{}"), "refused unknown_command: Notify");
  EXPECT_TRUE(h.ran.empty());
}

// Absent optional keys reach the body as null and unknown keys are dropped. A missing required key
// and a wrong type give different texts. Empty argument text counts as {}, while an object with a
// repeated key is refused like malformed JSON.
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
      {"device_set_paused", R"({"paused":"true"})",
       R"("invalid_args: device_set_paused key paused: expected a boolean")"},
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
    const std::string answer = h.call(c.command, c.body);
    // A leading quote marks a refusal: the text is parsed as a JSON string to strip its quotes and
    // prefixed with "refused ". A result such as {"paused":false} starts with a brace and is
    // compared as it stands.
    const std::string expected =
        c.result[0] == '"' ? "refused " + json::value_to<std::string>(json::parse(c.result)) : std::string(c.result);
    EXPECT_EQ(answer, expected) << c.command << " " << c.body;
  }
}

TEST(Dispatcher, AnswersOnceEvenWhenABodyDropsOrThrows) {
  Dispatcher d(PermissionSet(origin_of("http://127.0.0.1:47801/"), "linux"));
  std::optional<Reply> kept;
  // Storing the reply lets the call outlive its body, which is how a command that finishes later
  // behaves.
  d.on("device_info", [&](const json::object&, Reply reply) { kept = reply; });
  d.on("device_forget", [](const json::object&, Reply) { throw std::runtime_error("boom"); });
  CallerFacts caller{"main", "http://127.0.0.1:47801"};

  std::vector<std::string> answers;
  auto collect = [&](CommandResult r) { answers.push_back(r ? json::serialize(*r) : "refused " + r.error()); };
  d.dispatch(PageCall{caller, "device_info", "{}"}, collect);
  EXPECT_TRUE(answers.empty());  // pending until the body replies
  (*kept)(json::value("first"));
  (*kept)(json::value("second"));
  // Releasing a reply that was already used must add no further answer; the same reset after the
  // next call drops an unused one, and that must produce a refusal.
  kept.reset();
  d.dispatch(PageCall{caller, "device_info", "{}"}, collect);
  kept.reset();  // dropped unanswered
  d.dispatch(PageCall{caller, "device_forget", "{}"}, collect);
  // "second" is absent because only the first use of a reply counts. The dropped reply and the
  // exception end in the same refusal, and the exception's text "boom" does not reach the page.
  EXPECT_EQ(answers, (std::vector<std::string>{R"("first")", "refused worker_failed", "refused worker_failed"}));
}

}  // namespace
}  // namespace tovek::shell::bridge
