// The offline page when the application cannot be reached: a real window loading an application origin
// with nothing listening shows the built-in page in place of the web view's error text, and its retry
// leads to the application once the server answers.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/window/offline_fallback.h"
#include "shell/window/offline_return.h"
#include "web_view_fixture.h"

namespace tovek::shell {
namespace {

using testing::spin_until;

// A loopback port that refuses connections until listen() is called, then serves the application's
// pages (or an HTTP 500 everywhere) on the UI thread's loop.
class LateServer {
 public:
  LateServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~LateServer() {
    if (server_ != nullptr) {
      soup_server_disconnect(server_);
      g_object_unref(server_);
    }
    if (socket_ != nullptr)
      g_object_unref(socket_);
    else if (fd_ >= 0)
      ::close(fd_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void listen(int status = 200) {
    status_ = status;
    ASSERT_EQ(::listen(fd_, 8), 0);
    socket_ = g_socket_new_from_fd(fd_, nullptr);
    ASSERT_NE(socket_, nullptr);
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &LateServer::answer, this, nullptr);
    ASSERT_TRUE(soup_server_listen_socket(server_, socket_, static_cast<SoupServerListenOptions>(0), nullptr));
  }

 private:
  static void answer(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
    const int status = static_cast<LateServer*>(self)->status_;
    const std::string body = status == 200 ? "<!doctype html><title>app</title><p>app</p>"
                                           : "<!doctype html><title>server error</title><p>oops</p>";
    soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  int status_ = 200;
  GSocket* socket_ = nullptr;
  SoupServer* server_ = nullptr;
};

// A network monitor the test controls: it reports the network back when told to.
struct FakeMonitor {
  GObject parent;
};
struct FakeMonitorClass {
  GObjectClass parent_class;
};
void fake_monitor_iface_init(GNetworkMonitorInterface*) {}
void fake_monitor_initable_init(GInitableIface* iface) {
  iface->init = [](GInitable*, GCancellable*, GError**) -> gboolean { return TRUE; };
}
G_DEFINE_TYPE_WITH_CODE(FakeMonitor, fake_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, fake_monitor_initable_init)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, fake_monitor_iface_init))
void fake_monitor_init(FakeMonitor*) {}
void fake_monitor_get_property(GObject*, guint id, GValue* value, GParamSpec*) {
  if (id == 1) g_value_set_boolean(value, TRUE);
  if (id == 2) g_value_set_boolean(value, FALSE);
  if (id == 3) g_value_set_enum(value, G_NETWORK_CONNECTIVITY_FULL);
}
void fake_monitor_class_init(FakeMonitorClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->get_property = fake_monitor_get_property;
  g_object_class_override_property(object, 1, "network-available");
  g_object_class_override_property(object, 2, "network-metered");
  g_object_class_override_property(object, 3, "connectivity");
}

class OfflinePageTest : public testing::WebViewTest {
 protected:
  void open_on(const std::string& app_origin) {
    build(app_origin + "/");
    gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
  }

  std::string title() { return evaluate("document.title"); }
  bool shows_offline_page() { return evaluate("String(document.getElementById('retry') !== null)") == "true"; }
  std::string uri() const {
    const gchar* u = webkit_web_view_get_uri(window_->web_view());
    return u != nullptr ? u : "";
  }
};

TEST_F(OfflinePageTest, AnUnreachableApplicationShowsTheOfflinePageAndItsRetryLeadsBack) {
  // The button and the network's return both retry.
  for (const char* retry : {"document.getElementById('retry').click()", "window.dispatchEvent(new Event('online'))"}) {
    SCOPED_TRACE(retry);
    LateServer server;
    open_on(server.origin());
    const std::string app = server.origin() + "/app/inbox?x=1";
    webkit_web_view_load_uri(window_->web_view(), app.c_str());
    ASSERT_TRUE(spin_until([&] { return shows_offline_page(); })) << title();
    EXPECT_EQ(evaluate("document.getElementById('title').textContent"), "Tovek can't be reached");
    // Its own styles and script run under the policy it carries.
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('retry')).borderRadius"), "999px");
    EXPECT_EQ(uri(), app);  // kept under the address that failed

    server.listen();
    evaluate(retry);
    ASSERT_TRUE(spin_until([&] { return title() == "app"; })) << title();
    EXPECT_EQ(uri(), app);
    TearDown();
  }
}

TEST_F(OfflinePageTest, TheWindowGoesBackByItselfOnceTheApplicationAnswers) {
  // Short pauses: the server comes back between two checks, and nothing touches the page.
  set_offline_return_timings(
      {std::chrono::milliseconds(50), std::chrono::milliseconds(200), std::chrono::milliseconds(1000)});
  LateServer server;
  open_on(server.origin());
  const std::string app = server.origin() + "/app/inbox";
  webkit_web_view_load_uri(window_->web_view(), app.c_str());
  ASSERT_TRUE(spin_until([&] { return shows_offline_page(); })) << title();
  // Unanswered checks keep the offline page up.
  const auto until = g_get_monotonic_time() + 600 * 1000;
  ASSERT_TRUE(spin_until([&] { return g_get_monotonic_time() > until; }));
  EXPECT_TRUE(shows_offline_page());

  server.listen();
  ASSERT_TRUE(spin_until([&] { return title() == "app"; })) << title();
  EXPECT_EQ(uri(), app);
  set_offline_return_timings({});
}

TEST_F(OfflinePageTest, TheNetworkComingBackChecksAtOnce) {
  // Pauses far longer than the test: only the monitor's news can bring the window back.
  set_offline_return_timings({std::chrono::hours(1), std::chrono::hours(1), std::chrono::milliseconds(1000)});
  GObject* monitor = G_OBJECT(g_object_new(fake_monitor_get_type(), nullptr));
  set_offline_return_network_monitor(G_NETWORK_MONITOR(monitor));
  LateServer server;
  open_on(server.origin());
  const std::string app = server.origin() + "/app";
  webkit_web_view_load_uri(window_->web_view(), app.c_str());
  ASSERT_TRUE(spin_until([&] { return shows_offline_page(); })) << title();

  server.listen();
  g_signal_emit_by_name(monitor, "network-changed", FALSE);  // still away: nothing to check
  EXPECT_TRUE(shows_offline_page());
  g_signal_emit_by_name(monitor, "network-changed", TRUE);
  ASSERT_TRUE(spin_until([&] { return title() == "app"; })) << title();

  // Back on the application, the watch is over: more news of the network changes nothing.
  load_and_wait(server.origin() + "/app/other");
  g_signal_emit_by_name(monitor, "network-changed", TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(uri(), server.origin() + "/app/other");
  set_offline_return_network_monitor(nullptr);
  set_offline_return_timings({});
  g_object_unref(monitor);
}

TEST(OfflineReturn, ThePauseGrowsFromTwoToThirtySeconds) {
  const OfflineReturnTimings timings;
  const std::pair<unsigned, long> cases[] = {{0, 2000}, {1, 4000}, {2, 8000}, {3, 16000}, {4, 30000}, {40, 30000}};
  for (const auto& [checks, ms] : cases) EXPECT_EQ(offline_check_pause(timings, checks).count(), ms) << checks;
}

TEST_F(OfflinePageTest, OtherFailuresKeepTheirOwnPages) {
  LateServer app;
  LateServer elsewhere;
  open_on(app.origin());

  // Another origin out of reach: the web view's own error, not the application's offline page.
  load_and_wait(elsewhere.origin() + "/page");
  ASSERT_TRUE(spin_until([&] {
    return evaluate("String(document.body !== null && document.body.textContent.includes('refused'))") == "true";
  })) << evaluate("document.documentElement.outerHTML");
  EXPECT_FALSE(shows_offline_page());

  // The application answering with an HTTP error is reachable: its own error page stays.
  app.listen(500);
  webkit_web_view_load_uri(window_->web_view(), (app.origin() + "/app").c_str());
  ASSERT_TRUE(spin_until([&] { return title() == "server error"; })) << title();
  EXPECT_FALSE(shows_offline_page());
}

TEST(OfflineFallback, OnlyNetworkFailuresOfTheApplicationOriginCount) {
  const url::Origin app = url::parse("https://app.example/")->origin();
  struct Case {
    const char* uri;
    GQuark domain;
    int code;
    bool expected;
  };
  const Case cases[] = {
      {"https://app.example/app", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
      {"https://app.example:443/x?y", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true},
      {"https://app.example/app", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
      {"https://app.example/app", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true},
      {"https://app.example/app", G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {"https://app.example/app", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
      {"https://app.example/app", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       false},
      {"https://app.example/app", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false},
      {"http://app.example/app", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false},
      {"https://www.app.example/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false},
      {"not a url", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(is_app_unreachable(app, c.uri, error), c.expected) << c.uri << " " << g_quark_to_string(c.domain);
    g_error_free(error);
  }
  EXPECT_FALSE(is_app_unreachable(app, "https://app.example/", nullptr));
}

}  // namespace
}  // namespace tovek::shell
