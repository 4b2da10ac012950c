// A refused TLS connection to the application: a real window loading the application from a loopback
// server whose certificate it does not trust (or that speaks no TLS) shows the built-in page with the
// origin and the reason and writes one line; another origin keeps the web view's own error.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "shell/window/certificate_refusal.h"
#include "test_material.h"
#include "web_view_fixture.h"

namespace tovek::shell {
namespace {

using testing::spin_until;

// An https server on loopback, on the UI thread's loop, with the tests' certificate (whose CA nobody
// trusts here).
class PageServer {
 public:
  PageServer() {
    GError* error = nullptr;
    certificate_ = g_tls_certificate_new_from_files(test_material::path("server.pem").c_str(),
                                                    test_material::path("server.key").c_str(), &error);
    EXPECT_NE(certificate_, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    server_ = soup_server_new("tls-certificate", certificate_, nullptr);
    soup_server_add_handler(server_, nullptr, &PageServer::answer, nullptr, nullptr);
    const auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS);
    EXPECT_TRUE(soup_server_listen_local(server_, 0, options, &error)) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    GSList* uris = soup_server_get_uris(server_);
    port_ = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
    if (certificate_ != nullptr) g_object_unref(certificate_);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  static void answer(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
    static constexpr std::string_view kBody = "<!doctype html><title>app</title><p>app</p>";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, kBody.data(),
                                     kBody.size());
  }

  GTlsCertificate* certificate_ = nullptr;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

// A server on loopback that answers whatever comes with an HTTP error and hangs up, as an http server on
// an https address does.
class PlainServer {
 public:
  PlainServer() {
    service_ = g_socket_service_new();
    GError* error = nullptr;
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, &error);
    EXPECT_NE(port_, 0) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_signal_connect(service_, "incoming", G_CALLBACK(&PlainServer::incoming), nullptr);
    g_socket_service_start(service_);
  }
  ~PlainServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    char hello[512];
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    g_input_stream_read(in, hello, sizeof hello, nullptr, nullptr);
    static constexpr std::string_view kAnswer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, kAnswer.data(), kAnswer.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
};

class CertificatePageTest : public testing::WebViewTest {
 protected:
  void SetUp() override {
    core::set_diagnostics_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    testing::WebViewTest::TearDown();
    core::set_diagnostics_sink({});
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string text_of(const char* id) {
    return evaluate(std::string("(function(){var e=document.getElementById('") + id +
                    "');return e?e.textContent:''})()");
  }
  bool shows_refusal() { return evaluate("String(document.getElementById('reason') !== null)") == "true"; }
  std::string uri() const {
    const gchar* u = webkit_web_view_get_uri(window_->web_view());
    return u != nullptr ? u : "";
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(CertificatePageTest, AnUntrustedApplicationCertificateShowsThePageAndOneLine) {
  PageServer server;
  build(server.origin() + "/");
  gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
  const std::string app = server.origin() + "/app?x=<b>";
  webkit_web_view_load_uri(window_->web_view(), app.c_str());
  ASSERT_TRUE(spin_until([&] { return shows_refusal(); })) << evaluate("document.documentElement.outerHTML");

  EXPECT_EQ(text_of("origin"), server.origin());
  EXPECT_EQ(text_of("reason"), "unknown certificate authority");
  EXPECT_EQ(text_of("title"), "Tovek did not open the application");
  // Its own styles pass the policy it carries; the retry is a plain link back, nothing retries by itself.
  EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('retry')).borderRadius"), "999px");
  EXPECT_EQ(evaluate("document.getElementById('retry').getAttribute('href')"), server.origin() + "/app?x=%3Cb%3E");
  EXPECT_EQ(evaluate("String(document.scripts.length)"), "0");
  EXPECT_EQ(uri(), server.origin() + "/app?x=%3Cb%3E");
  EXPECT_EQ(lines(),
            std::vector<std::string>{"the application's certificate was refused: unknown certificate authority"});
}

TEST_F(CertificatePageTest, AServerThatSpeaksNoTlsIsATlsFailureToo) {
  PlainServer plain;
  build(plain.origin() + "/");
  gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
  webkit_web_view_load_uri(window_->web_view(), (plain.origin() + "/app").c_str());
  ASSERT_TRUE(spin_until([&] { return shows_refusal(); })) << evaluate("document.documentElement.outerHTML");
  EXPECT_EQ(text_of("origin"), plain.origin());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "the application's certificate was refused: " + text_of("reason"));
}

TEST_F(CertificatePageTest, AnotherOriginKeepsTheWebViewsOwnError) {
  PageServer app;
  PageServer elsewhere;
  build(app.origin() + "/");
  gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
  const std::size_t from = events_.size();
  webkit_web_view_load_uri(window_->web_view(), (elsewhere.origin() + "/page").c_str());
  ASSERT_TRUE(spin_until([&] {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (events_[i].first == WEBKIT_LOAD_FINISHED) return true;
    }
    return false;
  }));
  EXPECT_FALSE(shows_refusal());
  EXPECT_TRUE(lines().empty());
}

TEST(CertificateRefusal, ReasonsInWords) {
  EXPECT_EQ(certificate_refusal_reason(G_TLS_CERTIFICATE_UNKNOWN_CA), "unknown certificate authority");
  EXPECT_EQ(certificate_refusal_reason(
                static_cast<GTlsCertificateFlags>(G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_EXPIRED)),
            "issued for another host, expired");
  EXPECT_EQ(certificate_refusal_reason(static_cast<GTlsCertificateFlags>(0)), "invalid certificate");

  GError* tls = g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, "x");
  GError* network = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "x");
  EXPECT_EQ(tls_failure_reason(tls), "the server does not speak TLS");
  EXPECT_EQ(tls_failure_reason(network), std::nullopt);  // the offline page's case
  EXPECT_EQ(tls_failure_reason(nullptr), std::nullopt);
  g_error_free(tls);
  g_error_free(network);
}

TEST(CertificateRefusal, TheTextsStayText) {
  const auto page =
      certificate_refused_document("https://a.example", "<script>x</script>", "https://a.example/?q=\"><i>");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("<script>"), std::string::npos);
  EXPECT_NE(page->find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page->find("href=\"https://a.example/?q=&quot;&gt;&lt;i&gt;\""), std::string::npos);
  EXPECT_NE(page->find("<meta http-equiv=\"Content-Security-Policy\""), std::string::npos);
}

}  // namespace
}  // namespace tovek::shell
