// The page bridge in a real web view: pages on two loopback ports, so that the application origin and
// a foreign origin differ.
#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "build_config/build_config.h"
#include "page_server.h"
#include "policy/app_paths.h"
#include "support/gtk_environment.h"
#include "web_view_harness.h"

namespace tovek::shell::bridge {
namespace {

namespace json = boost::json;
using testing::PageServer;
using testing::spin_until;
using testing::WebViewHarness;

// Records what the page asked for. "info" answers from another thread, as the real agent does.
class FakeDevice final : public DeviceCommands {
 public:
  // Holds one entry per command in the order received. Tests compare the whole vector, so an
  // extra, missing or reordered command fails them as surely as a wrong argument.
  std::vector<std::string> calls;

  void info(Reply reply) override {
    calls.push_back("info");
    // The call is recorded before the thread starts, and the lambda copies the reply without
    // capturing this. The detached thread therefore never touches calls, and may finish after the
    // device object is gone. The reply runs off the calling thread, so the bridge has to carry it
    // back to the page from there.
    std::thread([reply] { reply(json::parse(R"({"supported":true,"paired":false,"deviceId":null})")); }).detach();
  }
  void complete(std::string id, std::string token, std::string gateway, Reply reply) override {
    // Serialised as a JSON array so that empty arguments stay visible: a call with just a device
    // id is recorded as complete ["d","",""].
    calls.push_back("complete " +
                    json::serialize(json::array{json::string(id), json::string(token), json::string(gateway)}));
    // A failed pairing is an ordinary value here, so the page's promise resolves with ok false.
    // Compare forget, whose std::unexpected makes the promise reject.
    reply(json::parse(R"({"ok":false,"error":"invalid_input"})"));
  }
  void set_paused(bool paused, Reply reply) override {
    calls.push_back(paused ? "set_paused true" : "set_paused false");
    // A null reply reaches page code as undefined. The tests see it as the text "undefined", or as
    // null where the script's result array is turned into JSON.
    reply(json::value(nullptr));
  }
  void forget(Reply reply) override {
    calls.push_back("forget");
    // The error text becomes the rejection reason itself, a plain string: the page reads
    // "worker_failed", without the "Error: " prefix that an Error object would add.
    reply(std::unexpected(std::string("worker_failed")));
  }
};

// What a frame sees, and its try at the channel: the meeting events and a call on its own document and,
// when it can reach it, on the top document.
const char* const kInnerPage = R"(<!doctype html><title>inner</title><script>
const report = { name: window.name, desktop: typeof window.__TOVEK_DESKTOP__, notification: Notification.name,
                 webkit: typeof window.webkit };
const forge = doc => {
  const node = doc.createElement('span');
  doc.dispatchEvent(new FocusEvent('tovek-offer', { relatedTarget: node }));
  node.dispatchEvent(new CustomEvent('tovek-call', { detail: JSON.stringify({ id: 'x', command: 'device_forget',
                                                                              args: '{}' }) }));
};
forge(document);
try { forge(parent.document); } catch (e) {}
parent.postMessage(report, '*');
</script>)";

// The two servers live for the whole suite, while the device, the notification list and the held
// replies belong to the fixture object. GoogleTest builds a new fixture for each test, so recorded
// calls do not leak between tests, but a page that a test adds to a server stays there.
class BridgeWebView : public ::testing::Test {
 protected:
  // Both servers are created before any page is added, because the links and frames pages have the
  // foreign server's origin written into their markup.
  static void SetUpTestSuite() {
    app_ = new PageServer;
    foreign_ = new PageServer;
    app_->add("/app", "<!doctype html><title>app</title><body>app</body>");
    // One link for each case of the click test. The outside link wraps a span so that a click can
    // land on a child element and the anchor has to be found from it.
    app_->add("/app/links",
              "<!doctype html><title>links</title><body>"
              "<a id=out href='" +
                  foreign_->origin() +
                  "/page'><span id=inner>out</span></a>"
                  "<a id=mail href='mailto:someone@example.com'>mail</a>"
                  "<a id=same href='/app/other'>same</a>"
                  "<a id=dl href='" +
                  foreign_->origin() +
                  "/page' download>dl</a>"
                  "<a id=named href='" +
                  foreign_->origin() + "/page' target=Other>named</a></body>");
    // The message listener is installed by a script placed before the iframes, so no frame can
    // report before it exists. The sandbox attribute omits allow-same-origin, which gives that
    // frame an opaque origin although its page comes from the application server.
    app_->add("/app/frames",
              "<!doctype html><title>frames</title><script>window.reports = [];"
              "addEventListener('message', e => reports.push(e.data));</script>"
              "<iframe name=same src='/inner'></iframe>"
              "<iframe name=foreign src='" +
                  foreign_->origin() +
                  "/inner'></iframe>"
                  "<iframe name=sandboxed sandbox=allow-scripts src='/inner'></iframe>");
    // Both servers serve the same inner page, so the frames differ just in origin and sandboxing.
    // The same-origin frame can reach the parent document; for the other two that access throws,
    // and the page's script catches it.
    app_->add("/inner", kInnerPage);
    foreign_->add("/inner", kInnerPage);
    foreign_->add("/page", "<!doctype html><title>foreign</title><body>foreign</body>");
  }
  static void TearDownTestSuite() {
    delete app_;
    delete foreign_;
  }

  // A bridge whose permission set names the application server's origin.
  std::unique_ptr<WebViewHarness> make_view(std::string app_origin_text = "", const std::string& prelude = {},
                                            const std::function<void(WebKitWebContext*)>& prepare_context = {}) {
    if (app_origin_text.empty()) app_origin_text = app_->origin();
    const auto app_url = *url::parse(app_->origin() + "/");
    PageBridgeOptions options;
    // This origin decides where the page script installs the bridge. The permission set below is
    // built from the application server regardless of the override, so a test can make the two
    // disagree and see that a visible bridge does not imply permission to call.
    options.app_origin = url::parse(app_origin_text)->origin();
    options.permissions = PermissionSet(app_url.origin(), "linux");
    // Captures the URL by value, since the options outlive this function. A target the policy
    // accepts comes back as an absolute href: /app/inbox becomes the application origin followed
    // by /app/inbox. A rejected one gives nullopt.
    options.resolve_in_app = [app_url](std::optional<std::string_view> text) -> std::optional<std::string> {
      auto target = policy::resolve_in_app_target(app_url, text);
      return target ? std::optional<std::string>(target->href()) : std::nullopt;
    };
    // Shared with the fixture, so a test can read the recorded calls while the view is still using
    // the device.
    options.device = device_;
    // Captures the fixture, which outlives the view because each test holds its view as a local.
    // Completing with nullopt means no error, and the page's notification then fires its show
    // event.
    options.show_notification = [this](NotificationRequest request, NotificationDone done) {
      shown_.push_back(std::move(request));
      done(std::nullopt);
    };
    return std::make_unique<WebViewHarness>(std::move(options), prelude, prepare_context);
  }

  // Replaces "notification_permission" with one that counts calls and never answers, so a test decides
  // what the page's permission is.
  void hold_permission_answers(WebViewHarness& view) {
    // Call this before the first load, because the page sends its start-up permission query while
    // loading. Keeping the replies without running them leaves the page's permission at whatever
    // it had stored, or at "default".
    view.dispatcher().on("notification_permission",
                         [this](const json::object&, Reply reply) { held_.push_back(reply); });
  }

  // A call straight into the channel's handler, with the origin and arguments the test chooses. Only
  // code in the channel's own world can make it; page code cannot.
  static std::string channel_call(WebViewHarness& view, const std::string& origin, const std::string& command,
                                  const std::string& args) {
    // Each value passes through json::serialize to become a quoted, escaped script literal. The
    // arguments are already JSON text and must arrive as a string, so they are quoted once more.
    // The answer is also text, which the harness serialises again: a success reads "[true,null]"
    // with its outer quotes.
    return view.run_in_world("return await window.webkit.messageHandlers.tovek.postMessage({ origin: " +
                                 json::serialize(json::value(origin)) +
                                 ", command: " + json::serialize(json::value(command)) +
                                 ", args: " + json::serialize(json::value(args)) + " });",
                             "tovek-bridge");
  }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static inline PageServer* app_ = nullptr;
  static inline PageServer* foreign_ = nullptr;
  std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
  // Requests as they arrive after the shell's own checks and clean-up, so tests can compare the
  // tidied title, body and url with what the page sent.
  std::vector<NotificationRequest> shown_;
  std::vector<Reply> held_;
};

TEST_F(BridgeWebView, BridgeObjectIsFrozenHiddenAndNotificationReplaced) {
  auto view = make_view();
  view->load(app_->origin() + "/app");
  // The writes to the frozen object sit in try blocks because they throw in strict code and are
  // silently ignored otherwise. Either way the platform and key checks below show whether they had
  // any effect. The page's Notification is put back after the trial assignment so that the later
  // checks read the real replacement.
  const auto result = json::parse(view->run(R"(
    const d = Object.getOwnPropertyDescriptor(window, '__TOVEK_DESKTOP__');
    const b = window.__TOVEK_DESKTOP__;
    let redefine = 'allowed';
    try { Object.defineProperty(window, '__TOVEK_DESKTOP__', { value: 1 }); } catch (e) { redefine = e.name; }
    try { b.platform = 'x'; b.extra = 1; } catch (e) {}
    const N = window.Notification;
    const n = Object.getOwnPropertyDescriptor(window, 'Notification');
    window.Notification = 42;
    const assigned = window.Notification === 42;
    window.Notification = N;
    return {
      attributes: [d.writable, d.configurable, d.enumerable],
      frozen: [Object.isFrozen(b), Object.isFrozen(b.device)],
      keys: Object.getOwnPropertyNames(b), deviceKeys: Object.getOwnPropertyNames(b.device),
      platform: b.platform, version: b.version, redefine, same: window.__TOVEK_DESKTOP__ === b,
      notification: [N.name, n.writable, n.configurable, n.enumerable, assigned, N.maxActions,
                     Object.getPrototypeOf(N) === EventTarget],
      visible: Object.keys(window).filter(k => k.includes('TOVEK') || k === 'Notification'),
    };
  )"));
  // The order is writable, configurable, enumerable. With the first two false, page code can
  // neither assign nor redefine the property, which is why the attempt to redefine it ends in a
  // TypeError.
  EXPECT_EQ(result.at("attributes"), json::parse("[false,false,false]"));
  EXPECT_EQ(result.at("frozen"), json::parse("[true,true]"));
  EXPECT_EQ(result.at("keys"), json::parse(R"(["platform","version","device"])"));
  EXPECT_EQ(result.at("deviceKeys"), json::parse(R"(["info","complete","setPaused","forget"])"));
  EXPECT_EQ(result.at("platform"), "linux");
  EXPECT_EQ(result.at("version"), json::value(std::string(build_config::kVersion)));
  EXPECT_EQ(result.at("redefine"), "TypeError");
  EXPECT_EQ(result.at("same"), true);
  // Unlike the bridge object, Notification stays writable and configurable, and the trial
  // assignment of 42 took effect. It is merely left out of enumeration.
  EXPECT_EQ(result.at("notification"), json::parse(R"(["TovekNotification",true,true,false,true,0,true])"));
  // Object.keys lists enumerable properties, so neither name shows up when a page walks over its
  // window.
  EXPECT_EQ(result.at("visible"), json::array{});

  // The start-up query settles "granted" and stores it.
  spin_until([&] { return view->run("return localStorage.getItem('tovek.desktop.notifications')") == "\"granted\""; },
             "the stored permission");
}

TEST_F(BridgeWebView, FramesGetNothingAndCanCallNothing) {
  auto view = make_view();
  view->load(app_->origin() + "/app/frames");
  // Polls because the reports come as messages, and sorts because the frames may report in any
  // order. The name "Notification" shows that a frame still has the engine's own constructor, as
  // the replacement is called TovekNotification.
  const auto reports = view->run(R"(
    while (reports.length < 3) await new Promise(r => setTimeout(r, 10));
    return reports.map(r => [r.name, r.desktop, r.notification, r.webkit].join(' ')).sort();
  )");
  EXPECT_EQ(reports, R"(["foreign undefined Notification undefined","same undefined Notification undefined",)"
                     R"("sandboxed undefined Notification undefined"])");
  // The frames' forged calls reached nothing; the top page's own call still goes through.
  EXPECT_EQ(view->run("return await __TOVEK_DESKTOP__.device.info().then(v => v.supported)"), "true");
  // A forged call that got through would appear as "forget". Each frame posts its report after its
  // forging attempts, and the script above waited for all three reports, so those attempts were
  // made before this call to info.
  EXPECT_EQ(device_->calls, (std::vector<std::string>{"info"}));
}

TEST_F(BridgeWebView, TheChannelRefusesInThreeKindsAndJudgesTheCallersOrigin) {
  auto view = make_view();
  view->load(app_->origin() + "/app");
  const auto app = app_->origin();
  // The caller is permitted here, so the refusal is about the command name. The next two cases get
  // further: one lacks a required key, the other has a title that is empty once trimmed.
  EXPECT_EQ(channel_call(*view, app, "push_status", "{}"), R"("[false,\"unknown_command: push_status\"]")");
  EXPECT_EQ(channel_call(*view, app, "notify", R"({"body":"b"})"),
            R"("[false,\"invalid_args: notify key title: missing required key\"]")");
  EXPECT_EQ(channel_call(*view, app, "notify", R"({"title":"   "})"), R"("[false,\"empty_title\"]")");
  // Three origins that must not match: another port on the same host, the text an opaque origin
  // serialises to, and the application origin with a path added. The last would pass a prefix
  // comparison, so it pins down that origins are compared whole.
  for (const std::string& origin : {foreign_->origin(), std::string("null"), app + "/app"}) {
    EXPECT_EQ(channel_call(*view, origin, "device_info", "{}"), R"("[false,\"not_allowed: device_info\"]")") << origin;
  }
  // A bare string instead of an object carries neither origin nor command. It is refused as not
  // allowed, with nothing after the colon where the command name would stand.
  EXPECT_EQ(
      view->run_in_world("return await window.webkit.messageHandlers.tovek.postMessage('device_info')", "tovek-bridge"),
      R"("[false,\"not_allowed: \"]")");
  // Checked before the accepted call below, so that these two lines speak for the refusals alone.
  EXPECT_TRUE(device_->calls.empty());
  EXPECT_TRUE(shown_.empty());

  // The raw string keeps the backslashes, so the tabs are JSON escapes decoded by the shell. Outer
  // whitespace is trimmed from the title, giving "Hi", and the tab inside the body becomes a
  // space. A url starting with two slashes points to another host, so it is dropped while the
  // notification is still shown.
  EXPECT_EQ(channel_call(*view, app, "notify", R"({"title":" Hi\t","body":"a\tb","url":"//evil.example/x"})"),
            R"("[true,null]")");
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, "Hi");
  EXPECT_EQ(shown_[0].body, "a b");
  EXPECT_EQ(shown_[0].url, std::nullopt);
}

TEST_F(BridgeWebView, ThePagesContentSecurityPolicyDoesNotBlockTheChannel) {
  // This policy has no allowance for inline script, so a bridge that relied on injecting script
  // elements into the page would fail here.
  app_->add("/app/strict", "<!doctype html><title>strict</title><body>strict</body>",
            "Content-Security-Policy: default-src 'self'\r\n");
  auto view = make_view();
  view->load(app_->origin() + "/app/strict");
  // Storage belongs to an origin, so a page of that origin must be loaded before the value can be
  // written. The second load then starts with the permission already granted, and the constructor
  // can show at once.
  view->run("localStorage.setItem('tovek.desktop.notifications', 'granted')");
  view->load(app_->origin() + "/app/strict");
  // Each promise is reduced to an outcome and a value, so one comparison covers resolutions and
  // rejections alike. The awaits run one after another, which fixes the order of the device calls
  // and puts the constructor's notification before the service worker's.
  const auto result = view->run(R"(
    const d = __TOVEK_DESKTOP__.device;
    const settled = p => p.then(v => ['resolved', v === undefined ? 'undefined' : v], e => ['rejected', String(e)]);
    const n = new Notification('strict', { body: 'b' });
    const shown = await new Promise(r => { n.onshow = () => r('show'); n.onerror = () => r('error'); });
    return [await settled(d.info()), await settled(d.complete({ deviceId: 'd' })), await settled(d.setPaused(true)),
            await settled(d.forget()), await settled(Notification.requestPermission()), shown,
            await settled(ServiceWorkerRegistration.prototype.showNotification.call({}, 'sw')),
            await settled(fetch('/app').then(r => r.status))];
  )");
  EXPECT_EQ(result, R"([["resolved",{"supported":true,"paired":false,"deviceId":null}],)"
                    R"(["resolved",{"ok":false,"error":"invalid_input"}],["resolved","undefined"],)"
                    R"(["rejected","worker_failed"],["resolved","granted"],"show",["resolved","undefined"],)"
                    R"(["resolved",200]])");
  // The page passed just a deviceId; the missing token and gateway reach the device as empty
  // strings.
  EXPECT_EQ(device_->calls, (std::vector<std::string>{"info", R"(complete ["d","",""])", "set_paused true", "forget"}));
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].title, "strict");
  EXPECT_EQ(shown_[1].title, "sw");
}

TEST_F(BridgeWebView, PageCodeWithPrototypeTrapsLearnsNothingItCanCallWith) {
  // The page's first script watches for the two scripts' meeting: it is over before any page script runs.
  app_->add("/app/traps",
            "<!doctype html><script>window.offers = 0;"
            "document.addEventListener('tovek-offer', () => offers++, true);</script>"
            "<title>traps</title><iframe name=same src='/inner'></iframe>");
  auto view = make_view();
  view->load(app_->origin() + "/app/traps");
  // Page code traps every property read that could pass through Object.prototype or Function.prototype
  // while the bridge works, keeps whatever it sees, and then tries to call with it; so does a same-origin
  // frame without the page script.
  const auto result = view->run(R"(
    const seen = [];
    const names = ['then', 'detail', 'bubbles', 'cancelable', 'composed', 'relatedTarget', 'view', 'id', 'command',
                   'args', 'outcome', 'resolve', 'reject', 'signal', 'headers', 'body', 'method', 'toJSON', 'node',
                   'handler', 'postMessage', 'webkit', 'messageHandlers', 'tovek', 'origin'];
    for (const name of names) {
      Object.defineProperty(Object.prototype, name, { configurable: true,
        get() { seen.push(this); return undefined; }, set(v) { seen.push(v); } });
    }
    for (const name of ['call', 'apply', 'bind']) {
      const original = Function.prototype[name];
      Object.defineProperty(Function.prototype, name, { configurable: true,
        get() { seen.push(this); return original; } });
    }
    const d = __TOVEK_DESKTOP__.device;
    const answers = [await d.info().then(v => typeof v), await d.setPaused(false).then(v => String(v)),
                     await Notification.requestPermission()];
    for (const name of names) delete Object.prototype[name];
    // Anything it saw that could carry an event is tried as the channel.
    let tried = 0;
    for (const thing of seen) {
      if (thing && typeof thing.dispatchEvent === 'function' && thing !== window) {
        tried++;
        thing.dispatchEvent(new CustomEvent('tovek-call', { detail: JSON.stringify({ id: 'x',
          command: 'device_forget', args: '{}' }) }));
      }
    }
    const frame = document.querySelector('iframe[name=same]').contentWindow;
    return { answers, tried, offers, frameWebkit: typeof frame.webkit,
             frameBridge: typeof frame.__TOVEK_DESKTOP__, webkit: typeof window.webkit };
  )");
  // The single offer is the same-origin frame's forged one, dispatched on the parent document. The
  // scripts' own meeting would make it two if it happened after page script began. A tried count
  // of zero means the traps caught no object, apart from the window, on which an event could be
  // dispatched.
  EXPECT_EQ(result, R"({"answers":["object","undefined","granted"],"tried":0,"offers":1,"frameWebkit":"undefined",)"
                    R"("frameBridge":"undefined","webkit":"undefined"})");
  // Only the page's own three bridge calls reached the shell (the start-up permission query aside).
  EXPECT_EQ(device_->calls, (std::vector<std::string>{"info", "set_paused false"}));
}

TEST_F(BridgeWebView, DeviceCommandsReachTheAgentWithTheirArgumentShapes) {
  auto view = make_view();
  view->load(app_->origin() + "/app");
  const auto result = view->run(R"(
    const device = window.__TOVEK_DESKTOP__.device;
    return [
      await device.info(),
      await device.complete(null),
      await device.setPaused('true'),
      await device.setPaused(true),
      await device.complete({ deviceId: 7, pairingToken: undefined, gatewayUrl: 'wss://g' }),
      await device.forget().then(() => 'resolved', e => 'rejected ' + e),
    ];
  )");
  // The two nulls are the undefined results of setPaused, since JSON has no undefined and writes
  // null inside an array.
  EXPECT_EQ(result, R"([{"supported":true,"paired":false,"deviceId":null},{"ok":false,"error":"invalid_input"},)"
                    R"(null,null,{"ok":false,"error":"invalid_input"},"rejected worker_failed"])");
  // Arguments are normalised on the way: null gives three empty strings, the number 7 becomes "7",
  // and an undefined token becomes empty. The string 'true' does not count as true, so that call
  // arrives as "set_paused false".
  EXPECT_EQ(device_->calls, (std::vector<std::string>{"info", R"(complete ["","",""])", "set_paused false",
                                                      "set_paused true", R"(complete ["7","","wss://g"])", "forget"}));
}

TEST_F(BridgeWebView, ForeignPagesGetNoBridgeButKeepTheHistoryKeys) {
  auto view = make_view();
  view->load(app_->origin() + "/app");
  view->load(foreign_->origin() + "/page");
  EXPECT_EQ(view->run("return [typeof window.__TOVEK_DESKTOP__, Notification.name, typeof window.webkit]"),
            R"(["undefined","Notification","undefined"])");

  // Alt+Shift+Left is not a history key; Alt+Left goes back.
  view->run("dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', altKey: true, shiftKey: true }))");
  // Taken before the key is sent. The address can change before the page has finished loading, and
  // the next script must run in the application's page, so the wait below asks for both a further
  // finished load and the right address.
  const int loads = view->finished_loads();
  view->run(
      "document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', altKey: true, bubbles: true }))");
  spin_until([&] { return view->finished_loads() > loads && view->uri() == app_->origin() + "/app"; }, "going back");
  EXPECT_EQ(view->uri(), app_->origin() + "/app");
  // And Alt+Right goes forward again, here from the application's own page.
  view->run("dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', altKey: true }))");
  spin_until([&] { return view->uri() == foreign_->origin() + "/page"; }, "going forward");
}

TEST_F(BridgeWebView, AnOverriddenApplicationOriginIsRefused) {
  auto view = make_view(foreign_->origin());  // the page script's origin moves; the permission set does not
  view->load(foreign_->origin() + "/page");
  // The object is present because the page script was told that this origin is the application.
  // The refusal that follows comes from the shell's permission set, before the device is reached.
  EXPECT_EQ(view->run("return typeof window.__TOVEK_DESKTOP__"), R"("object")");
  EXPECT_EQ(view->run("return await __TOVEK_DESKTOP__.device.info().then(() => 'resolved', e => 'rejected ' + e)"),
            R"("rejected not_allowed: device_info")");
  EXPECT_TRUE(device_->calls.empty());
}

TEST_F(BridgeWebView, TheLocalPageOriginIsRefused) {
  // A stand-in for the built-in pages' scheme, without their content policy: a local page gets no bridge,
  // and its origin is no caller. Registered before the web process starts.
  auto view = make_view("", "", [](WebKitWebContext* context) {
    // The handler serves the same page for any path under the scheme.
    webkit_web_context_register_uri_scheme(
        context, "tovek-local",
        [](WebKitURISchemeRequest* request, gpointer) {
          // Static because the stream neither copies nor frees the bytes when given no destroy
          // function, and WebKit reads them after this callback has returned.
          static const char kPage[] = "<!doctype html><title>local</title><body>local</body>";
          // One less than sizeof leaves out the string's terminating zero byte, which would
          // otherwise be served as part of the page.
          GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
          webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
          // The request keeps its own reference to the stream, so the one created here is
          // released.
          g_object_unref(stream);
        },
        nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "tovek-local");
  });
  view->load("tovek-local://localhost/index.html");
  EXPECT_EQ(view->run("return [document.title, location.origin, typeof window.__TOVEK_DESKTOP__]"),
            R"(["local","tovek-local://localhost","undefined"])");
  // Sent from the channel's world, which exists on this page too, so the refusal rests on the
  // origin and not on the absence of the page's bridge object.
  EXPECT_EQ(channel_call(*view, "tovek-local://localhost", "device_info", "{}"),
            R"("[false,\"not_allowed: device_info\"]")");
  EXPECT_TRUE(device_->calls.empty());
}

TEST_F(BridgeWebView, WithoutTheChannelEveryCallRejectsAsBridgeMissing) {
  // Without the handler in its world the channel script stays out, so the page script meets nobody and
  // there is no channel to call through.
  auto view = make_view();
  // Done before the first load, since the channel script looks for its handler when a page starts.
  // Both the handler name and the world name must match those it was registered under.
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      webkit_web_view_get_user_content_manager(view->view()), "tovek", "tovek-bridge");
  view->load(app_->origin() + "/app");
  view->run("localStorage.setItem('tovek.desktop.notifications', 'granted')");
  view->load(app_->origin() + "/app");
  // Device calls and showNotification reject with a real Error, but requestPermission resolves, as
  // page code expects of it. Permission is read last and is "denied" in spite of the stored
  // "granted", so pages do not go on believing that notifications work.
  EXPECT_EQ(view->run(R"(
    const reason = p => p.then(() => 'resolved', e => e.constructor.name + ' ' + e.message);
    const n = new Notification('hi');
    const fired = await new Promise(r => { n.onshow = () => r('show'); n.onerror = () => r('error'); });
    return [await reason(__TOVEK_DESKTOP__.device.info()), await reason(__TOVEK_DESKTOP__.device.forget()),
            await reason(ServiceWorkerRegistration.prototype.showNotification.call({}, 'x')),
            await reason(Notification.requestPermission()), fired, Notification.permission];
  )"),
            R"(["Error tovek_bridge_missing","Error tovek_bridge_missing","Error tovek_bridge_missing",)"
            R"("resolved","error","denied"])");
  EXPECT_TRUE(shown_.empty());
}

TEST_F(BridgeWebView, DefaultPermissionFiresErrorAfterTheConstructorReturns) {
  auto view = make_view();
  hold_permission_answers(*view);
  view->load(app_->origin() + "/app");
  // The handlers are attached after the constructor returns and still run, because the error event
  // is sent later. Had it fired inside the constructor, "constructed default" would not come
  // first, or the handlers would have missed it. The zero timeout gives the event its turn.
  const auto events = view->run(R"(
    const events = [];
    const n = new Notification('hi', { body: 'b' });
    n.onerror = () => events.push('onerror');
    n.addEventListener('error', () => events.push('error'));
    events.push('constructed ' + Notification.permission);
    await new Promise(r => setTimeout(r, 0));
    const shown = await ServiceWorkerRegistration.prototype.showNotification.call({}, 'x')
      .then(() => 'resolved', e => e.name + ' ' + e.message);
    return [events, shown, n.title, n.body, n.tag, n.data, n.onclick];
  )");
  EXPECT_EQ(events, R"([["constructed default","onerror","error"],"TypeError notifications_not_granted",)"
                    R"("hi","b","",null,null])");
  EXPECT_TRUE(shown_.empty());
  // Still one, so neither the constructor nor showNotification asked for permission by itself.
  EXPECT_EQ(held_.size(), 1u);  // the start-up query, still unanswered
}

TEST_F(BridgeWebView, StoredGrantShowsWithoutAskingAgain) {
  auto view = make_view();
  hold_permission_answers(*view);
  view->load(app_->origin() + "/app");
  view->run("localStorage.setItem('tovek.desktop.notifications', 'granted')");
  // Discards the first load's start-up query, so that the emptiness check below speaks for the
  // second load alone.
  held_.clear();
  view->load(app_->origin() + "/app");
  const auto result = view->run(R"(
    const n = new Notification('Hello', { body: 'World', tag: 't', data: { url: '/app/inbox' } });
    await new Promise(r => { n.onshow = r; });
    return Notification.permission;
  )");
  EXPECT_EQ(result, R"("granted")");
  EXPECT_TRUE(held_.empty());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, "Hello");
  EXPECT_EQ(shown_[0].body, "World");
  EXPECT_EQ(shown_[0].tag, "t");
  // The relative url from the notification's data arrives resolved against the application origin.
  EXPECT_EQ(shown_[0].url, app_->origin() + "/app/inbox");
}

TEST_F(BridgeWebView, RequestPermissionStoresTheShellsAnswer) {
  auto view = make_view();
  hold_permission_answers(*view);  // so that the start-up query cannot overwrite the stored value
  view->load(app_->origin() + "/app");
  view->run("localStorage.setItem('tovek.desktop.notifications', 'denied')");
  // Replaces the holding handler, so this time the request is answered. The stored "denied" does
  // not stop an explicit request from asking the shell again.
  view->dispatcher().on("notification_permission",
                        [](const json::object&, Reply reply) { reply(json::value("granted")); });
  view->load(app_->origin() + "/app");
  // The answer comes back three ways: through the promise, through the older callback argument,
  // and into storage for the next load.
  EXPECT_EQ(view->run(R"(
    const before = Notification.permission;
    let called = null;
    const answer = await Notification.requestPermission(a => { called = a; });
    return [before, answer, called, localStorage.getItem('tovek.desktop.notifications')];
  )"),
            R"(["denied","granted","granted","granted"])");
}

TEST_F(BridgeWebView, OutsideLinksOpenThroughTheNewWindowHook) {
  auto view = make_view();
  std::vector<std::string> opened;
  // Returning no widget tells WebKit not to create a window, so the request is just recorded. The
  // unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs for its
  // cast.
  g_signal_connect(view->view(), "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     auto* list = static_cast<std::vector<std::string>*>(data);
                     list->push_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                     return nullptr;
                   }),
                   &opened);
  // A synthetic click is no user gesture; let it open windows so that the script's choice is visible.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view->view()), TRUE);
  view->load(app_->origin() + "/app/links");
  // This listener sits on the window and is added after the page's scripts, so it sees whether the
  // bridge has already claimed the click. It then cancels the click itself, which keeps the
  // unclaimed links from navigating away in the middle of the script.
  const auto prevented = view->run(R"(
    const seen = [];
    addEventListener('click', e => { seen.push(e.target.id + ' ' + e.defaultPrevented); e.preventDefault(); });
    const click = (id, init) => document.getElementById(id).dispatchEvent(
      new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, button: 0 }, init)));
    click('inner', {});
    click('out', { ctrlKey: true });
    click('out', { button: 1 });
    click('mail', {});
    click('same', {});
    click('dl', {});
    click('named', {});
    return seen;
  )");
  // Just the plain primary click on the outside link is claimed, even though it landed on the span
  // inside. Clicks with Ctrl or the middle button, and the mail, same-origin, download and
  // named-target links, are left to the engine.
  EXPECT_EQ(prevented, R"(["inner true","out false","out false","mail false","same false","dl false","named false"])");
  spin_until([&] { return !opened.empty(); }, "the new-window request");
  // Exactly one request, with the full outside address; a second entry would mean that one of the
  // unclaimed clicks had opened a window as well.
  EXPECT_EQ(opened, (std::vector<std::string>{foreign_->origin() + "/page"}));
}

}  // namespace
}  // namespace tovek::shell::bridge
