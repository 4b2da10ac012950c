/*
 * Drives a WebKitGTK view from a test by running the main loop until an awaited event has
 * happened. load() and run_in_world() each start an asynchronous WebKit operation and then block
 * in spin_until(), whose iterations deliver the signal or callback they wait for. Those handlers
 * run on the thread that is spinning, so the counters and results they share need no lock.
 */
#include "web_view_harness.h"

#include <gtest/gtest.h>

namespace tovek::shell::bridge::testing {

bool spin_until(const std::function<bool()>& done, const char* what) {
  const gint64 give_up = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  // Wakes the blocking iteration now and then so that the bound is checked even when nothing happens.
  const guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (g_get_monotonic_time() > give_up) {
      ADD_FAILURE() << "gave up waiting for " << what;
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  // The callback asks to continue each time, so the timer would keep firing after the wait if it
  // were not removed on both outcomes.
  g_source_remove(tick);
  return ok;
}

WebViewHarness::WebViewHarness(PageBridgeOptions options, const std::string& prelude,
                               const std::function<void(WebKitWebContext*)>& prepare_context) {
  context_ = webkit_web_context_new_ephemeral();
  if (prepare_context) prepare_context(context_);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Added ahead of install_page_bridge(), so that the prelude comes before the page script.
  if (!prelude.empty()) {
    WebKitUserScript* script = webkit_user_script_new(prelude.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  // The view holds its own reference, which keeps `content` valid for install_page_bridge() below.
  g_object_unref(content);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  dispatcher_ = install_page_bridge(content, std::move(options));
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_widget_show_all(window_);
}

WebViewHarness::~WebViewHarness() {
  // Comes first, so that ending the web process and draining events cannot call back into a
  // harness being destroyed.
  g_signal_handlers_disconnect_by_data(view_, this);
  // The web process would otherwise outlive the test and still be writing into the session's folders
  // while they are removed.
  webkit_web_view_terminate_web_process(view_);
  gtk_widget_destroy(window_);
  g_object_unref(context_);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void WebViewHarness::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // WebKit reports a failed load as finished too, so load() returning does not prove that the page
  // arrived.
  if (event == WEBKIT_LOAD_FINISHED) ++static_cast<WebViewHarness*>(self)->finished_loads_;
}

void WebViewHarness::load(const std::string& url) {
  // Taken before the request, so only a load finishing after this point ends the wait.
  const int before = finished_loads_;
  webkit_web_view_load_uri(view_, url.c_str());
  spin_until([&] { return finished_loads_ > before; }, url.c_str());
}

std::string WebViewHarness::run(const std::string& body) { return run_in_world(body, ""); }

std::string WebViewHarness::run_in_world(const std::string& body, const std::string& world) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  // The inner async function lets `body` use both return and await. "return [1]" yields the text
  // [1]; a body that returns nothing yields null, since JSON.stringify(undefined) would give no
  // text.
  const std::string wrapped = "const result = await (async () => {\n" + body +
                              "\n})();\nreturn JSON.stringify(result === undefined ? null : result);";
  webkit_web_view_call_async_javascript_function(
      view_, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, world.empty() ? nullptr : world.c_str(),
      nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A script that throws ends here, with its message in `error` and no value.
        if (!value) {
          out->text = std::string("exception: ") + (error ? error->message : "?");
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_string(value);
          out->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  spin_until([&] { return outcome.done; }, "a script result");
  return outcome.text;
}

std::string WebViewHarness::uri() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

}  // namespace tovek::shell::bridge::testing
