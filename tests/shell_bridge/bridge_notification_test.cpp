// Notifications reach the session's notification server, and a click on one brings the application
// page it names into the window.
#include <gtk/gtk.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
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

// The stand-in server (a small Python program) on the test's session bus; its output lines are read
// on the main loop.
class NotificationServer {
 public:
  // Starts the server with a pipe to its input and one from its output, then waits for its "ready"
  // line, so that a test cannot raise a notification before the server is there to receive it.
  // That line is removed, leaving `lines_` empty for the test.
  explicit NotificationServer(const std::string& capabilities, const std::string& mode = "") {
    const std::string script =
        std::string(std::getenv("TOVEK_SOURCE_DIR")) + "/tests/shell_bridge/notification_server.py";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), capabilities.c_str(), mode.c_str(), nullptr};
    int in_fd = -1;
    int out_fd = -1;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would not leave the child to us, and the waitpid in
    // the destructor could not collect it.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid_, &in_fd, &out_fd, nullptr, &error)) {
      // Returning early leaves the handles at their zero values, which the destructor checks one
      // by one.
      ADD_FAILURE() << "could not start the notification server: " << (error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    in_ = fdopen(in_fd, "w");
    out_ = g_io_channel_unix_new(out_fd);
    // From here the channel owns the descriptor, and dropping its last reference closes it.
    g_io_channel_set_close_on_unref(out_, TRUE);
    // The hang-up condition is watched too, so that on_output also runs when the server ends and
    // can remove the watch.
    watch_ = g_io_add_watch(out_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_output, this);
    spin_until([&] { return !lines_.empty(); }, "the notification server");
    EXPECT_EQ(lines_.front(), "ready");
    lines_.erase(lines_.begin());
  }

  // The order matters. The watch goes first, so that no callback can reach an object being
  // destroyed, and the input is closed before waitpid, which would otherwise wait for a server
  // that is still listening.
  ~NotificationServer() {
    if (watch_) g_source_remove(watch_);
    if (in_) fclose(in_);  // the server ends when its input closes
    if (out_) g_io_channel_unref(out_);
    if (pid_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
  }

  // Waits for the next Notify call and returns it.
  json::object next_notification() {
    spin_until([&] { return !lines_.empty(); }, "a Notify call");
    // Nothing arrived within the wait: the empty object makes a caller's at() throw, so the test
    // fails there.
    if (lines_.empty()) return {};
    auto value = json::parse(lines_.front());
    lines_.erase(lines_.begin());
    return value.as_object();
  }

  // Sends one line and waits for its "done" answer. The answer is expected at the front of
  // `lines_`, so a test has to take earlier Notify lines with next_notification() first.
  void command(const std::string& line) {
    fprintf(in_, "%s\n", line.c_str());
    // A stream on a pipe is buffered, so without the flush the server would not see the line.
    fflush(in_);
    spin_until([&] { return !lines_.empty(); }, "the server's acknowledgement");
    if (!lines_.empty()) {
      EXPECT_EQ(lines_.front(), "done " + line);
      lines_.erase(lines_.begin());
    }
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // Takes one line per call from the main loop and queues it without its line end. Since it runs
  // on the same thread as the waiting test, `lines_` needs no lock.
  static gboolean on_output(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
      std::string text(line, length);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      self->lines_.push_back(std::move(text));
    }
    g_free(line);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
      // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the destructor
      // from removing it again.
      self->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  GPid pid_ = 0;
  FILE* in_ = nullptr;
  GIOChannel* out_ = nullptr;
  guint watch_ = 0;
  std::vector<std::string> lines_;
};

// Gives each test a fresh page that already has permission to notify, and records what comes back:
// the clicks, the number of notifications handed over and the diagnostic lines.
class BridgeNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.add("/app", "<!doctype html><title>app</title><body>app</body>");
    app_.add("/app/inbox", "<!doctype html><title>inbox</title><body>inbox</body>");
    const auto app_url = *url::parse(app_.origin() + "/");
    PageBridgeOptions options;
    options.app_origin = app_url.origin();
    options.permissions = PermissionSet(app_url.origin(), "linux");
    // The URL is captured by value because this function is kept in the options and called after
    // SetUp has returned.
    options.resolve_in_app = [app_url](std::optional<std::string_view> text) -> std::optional<std::string> {
      auto target = policy::resolve_in_app_target(app_url, text);
      return target ? std::optional<std::string>(target->href()) : std::nullopt;
    };
    // What the shell's window operation does with a click, on this test's window.
    options.on_notification_click = [this](std::optional<std::string> url) {
      // A click without a page is recorded under a marker, so that it can be told from no click at
      // all.
      clicks_.push_back(url.value_or("(none)"));
      if (url) webkit_web_view_load_uri(view_->view(), url->c_str());
    };
    options.notification_handed_over = [this] { ++handed_over_; };
    view_ = std::make_unique<WebViewHarness>(std::move(options));
    // The line is only a view, so it is copied, under the lock because diagnostics may come from
    // another thread.
    core::set_diagnostics_sink([this](std::string_view line) {
      std::lock_guard lock(diag_mutex_);
      diagnostics_.emplace_back(line);
    });
    // Local storage belongs to an origin, so the page has to be loaded before the permission can
    // be stored for it.
    view_->load(app_.origin() + "/app");
    view_->run("localStorage.setItem('tovek.desktop.notifications', 'granted')");
  }

  // The sink captures this fixture and would outlive it if it were left in place.
  void TearDown() override { core::set_diagnostics_sink({}); }

  std::vector<std::string> diagnostics() {
    std::lock_guard lock(diag_mutex_);
    return diagnostics_;
  }

  // Declared before the view, so the server is still there while the view is destroyed.
  PageServer app_;
  std::unique_ptr<WebViewHarness> view_;
  std::vector<std::string> clicks_;
  std::atomic<int> handed_over_{0};
  std::mutex diag_mutex_;
  std::vector<std::string> diagnostics_;
};

TEST_F(BridgeNotifications, ShownOnTheBusAndAClickOpensItsPage) {
  NotificationServer server("actions,body,body-markup");
  // The bell character and the tab each become a space, which is why the summary below has two
  // spaces: one for the bell and the one already in the title.
  EXPECT_EQ(view_->run(R"(
    return await new Promise((resolve, reject) => {
      const n = new Notification('Hello\u0007 there', { body: 'Tom & <Jerry>\tsaid', data: { url: '/app/inbox' } });
      n.onshow = () => resolve('shown');
      n.onerror = () => reject('error');
    });
  )"),
            R"("shown")");
  // Taken before the click is sent, both for the id and because command() expects its answer to be
  // the next line.
  const auto shown = server.next_notification();
  EXPECT_EQ(shown.at("app_name"), "Tovek");
  EXPECT_EQ(shown.at("icon"), json::value(build_config::kAppId));  // the icon the desktop entry names
  EXPECT_EQ(shown.at("summary"), "Hello  there");
  EXPECT_EQ(shown.at("body"), "Tom &amp; &lt;Jerry&gt; said");  // this server reads markup
  EXPECT_EQ(shown.at("actions"), json::parse(R"(["default","Open"])"));
  EXPECT_EQ(shown.at("hints").at("desktop-entry"), json::value(build_config::kAppId));

  // A click can only be matched once the client knows the notification's id.
  spin_until([&] { return handed_over_ == 1; }, "the hand-over");
  server.command("click " + std::to_string(shown.at("id").as_int64()));
  // The click callback only starts the load, so the wait covers the new address as well as the
  // recorded click.
  spin_until([&] { return view_->uri() == app_.origin() + "/app/inbox" && !clicks_.empty(); }, "the click");
  EXPECT_EQ(clicks_, (std::vector<std::string>{app_.origin() + "/app/inbox"}));
  EXPECT_TRUE(diagnostics().empty());
}

// A foreign address costs the notification its target but not its display: it is still shown, the
// click arrives without a URL, and the page stays where it was.
TEST_F(BridgeNotifications, AForeignUrlIsDroppedAndTheClickOnlyShowsTheWindow) {
  NotificationServer server("actions,body");
  view_->run("new Notification('Plain', { body: 'a < b', data: { url: 'http://evil.example/x' } })");
  const auto shown = server.next_notification();
  EXPECT_EQ(shown.at("body"), "a < b");  // no markup on this server, so no escaping
  spin_until([&] { return handed_over_ == 1; }, "the hand-over");
  server.command("click " + std::to_string(shown.at("id").as_int64()));
  spin_until([&] { return !clicks_.empty(); }, "the click");
  EXPECT_EQ(clicks_, (std::vector<std::string>{"(none)"}));
  EXPECT_EQ(view_->uri(), app_.origin() + "/app");
}

// The page hears "error" once the desktop said no: no server on the bus, or a server refusing.
TEST_F(BridgeNotifications, ANotificationTheDesktopCannotShowFiresErrorAndIsWritten) {
  for (const bool with_refusing_server : {false, true}) {
    SCOPED_TRACE(with_refusing_server ? "refusing server" : "no server");
    // Lives for one round only, so a server started here has ended before the next round or test
    // begins.
    std::optional<NotificationServer> server;
    if (with_refusing_server) server.emplace("actions,body", "refuse");
    EXPECT_EQ(view_->run(R"(
      return await new Promise(resolve => {
        const n = new Notification('Nobody listens');
        n.onshow = () => resolve('shown');
        n.onerror = () => resolve('error');
      });
    )"),
              R"("error")");
    if (server) {
      EXPECT_EQ(server->next_notification().at("refused"), json::value(true));
    }
    const auto lines = diagnostics();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("notification failed: ", 0), 0u) << lines[0];
    // The lock is taken only after diagnostics() has released it, since this mutex cannot be
    // locked twice by one thread. Clearing lets the next round expect exactly one line again.
    std::lock_guard lock(diag_mutex_);
    diagnostics_.clear();
  }
}

// Reads this process's thread count from the kernel's status text, or 0 if there is no such line.
// "Threads:" is 8 characters long, and stoul skips the blank before the number.
std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// A page raising a hundred thousand notifications: the desktop sees the rate's worth, the page hears
// "error" for the rest, one line tells how many, and no thread is started per notification.
TEST_F(BridgeNotifications, AFloodIsCutToTheRateOnOneWorker) {
  NotificationServer server("actions,body");
  std::size_t most_threads = 0;
  // Samples the thread count every 20 ms while the main loop runs, to catch a peak that is over
  // before the script returns.
  const guint sampler = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* most = static_cast<std::size_t*>(data);
        *most = std::max(*most, thread_count());
        return G_SOURCE_CONTINUE;
      },
      &most_threads);
  // Each promise settles on either event, so the script ends only when every notification has had
  // an answer: 10 + 99990 = 100000.
  EXPECT_EQ(view_->run(R"(
    let shown = 0, refused = 0;
    const all = [];
    for (let i = 0; i < 100000; i++) {
      all.push(new Promise(resolve => {
        const n = new Notification('flood ' + i);
        n.onshow = () => { shown++; resolve(); };
        n.onerror = () => { refused++; resolve(); };
      }));
    }
    await Promise.all(all);
    return shown + ' shown, ' + refused + ' refused';
  )"),
            R"("10 shown, 99990 refused")");
  // Removed before the last sample, because the timer holds a pointer to the local `most_threads`.
  g_source_remove(sampler);
  most_threads = std::max(most_threads, thread_count());
  EXPECT_LT(most_threads, 100u);
  // The ten let through are the first ten raised, and they reach the server in that order.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(server.next_notification().at("summary"), json::value("flood " + std::to_string(i)));
  // The line may come later than the page's last answer, so it is waited for; the comparison then
  // requires it to be the only one.
  spin_until([&] { return !diagnostics().empty(); }, "the line");
  EXPECT_EQ(diagnostics(),
            (std::vector<std::string>{"99990 notifications from the page were refused (at most 10 a minute)"}));
}

}  // namespace
}  // namespace tovek::shell::bridge
