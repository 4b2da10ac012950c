// A real main window in this process, on the test's virtual display, with helpers that wait for the
// web view's events.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/base/shell.h"
#include "shell/window/main_window.h"

namespace tovek::shell::testing {

// Spins the default main loop until `done` holds. The bound only turns a hang into a failure.
inline bool spin_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void TearDown() override {
    if (window_ != nullptr) {
      // The web process would otherwise outlive the test and still be writing into the session's
      // folders while they are removed.
      webkit_web_view_terminate_web_process(window_->web_view());
      gtk_widget_destroy(GTK_WIDGET(window_->gtk_window()));
    }
    window_ = nullptr;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  void build(std::string_view app_url) {
    shell_ = std::make_shared<Shell>(*url::parse(app_url), "0.1.0");
    auto built = MainWindow::build(nullptr, shell_, nullptr);
    ASSERT_TRUE(built) << built.error();
    window_ = *built;
    g_signal_connect(window_->web_view(), "load-changed", G_CALLBACK(on_load_changed), this);
  }

  // Loads `uri` and waits until that load has finished.
  void load_and_wait(const std::string& uri) {
    const std::size_t from = events_.size();
    webkit_web_view_load_uri(window_->web_view(), uri.c_str());
    ASSERT_TRUE(spin_until([&] { return loaded_since(from, uri); })) << uri;
  }

  // Whether, since event `from`, a document of `uri` (compared as parsed URLs) was committed and its
  // load then finished. The end of an earlier load can arrive while a later one is on its way, with
  // the later one's address; only a commit says which document the window shows.
  bool loaded_since(std::size_t from, const std::string& uri) const {
    const auto wanted = url::parse(uri);
    const auto same = [&](const std::string& at) {
      const auto seen = url::parse(at);
      return wanted && seen ? wanted->href() == seen->href() : at == uri;
    };
    bool committed = false;
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (events_[i].first == WEBKIT_LOAD_COMMITTED) committed = same(events_[i].second);
      if (events_[i].first == WEBKIT_LOAD_FINISHED && committed && same(events_[i].second)) return true;
    }
    return false;
  }

  // Runs `script` in the page and returns its value as text (scripts should return JSON text).
  std::string evaluate(const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        window_->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
          if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            r->text = text != nullptr ? text : "";
            g_free(text);
            g_object_unref(value);
          } else {
            r->text = std::string("error: ") + (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
          }
          r->done = true;
        },
        &result);
    EXPECT_TRUE(spin_until([&] { return result.done; }));
    return result.text;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* test = static_cast<WebViewTest*>(self);
    if (event == WEBKIT_LOAD_FINISHED) ++test->finished_;
    const gchar* uri = webkit_web_view_get_uri(view);
    test->events_.emplace_back(event, uri != nullptr ? uri : "");
  }

  std::shared_ptr<Shell> shell_;
  MainWindow* window_ = nullptr;
  int finished_ = 0;
  std::vector<std::pair<WebKitLoadEvent, std::string>> events_;
};

}  // namespace tovek::shell::testing
