// A real window with a WebKitGTK web view carrying the page bridge, for tests under a virtual display.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge/page_bridge.h"

namespace tovek::shell::bridge::testing {

// Spins the default main context until `done` holds; fails the test (and returns false) after a
// generous bound so that a broken build hangs no CI run.
bool spin_until(const std::function<bool()>& done, const char* what);

class WebViewHarness {
 public:
  // Builds a window whose web view has its own ephemeral context and the bridge installed with `options`.
  // `prelude`, when given, is a top-frame script that runs before the page script on every document;
  // `prepare_context` runs on the new context before the web view (and so any web process) exists.
  explicit WebViewHarness(PageBridgeOptions options, const std::string& prelude = {},
                          const std::function<void(WebKitWebContext*)>& prepare_context = {});
  ~WebViewHarness();

  // Loads `url` and waits until the load finished.
  void load(const std::string& url);
  // Runs `body` as the body of an async function in the main frame's page world and returns
  // JSON.stringify of its result (undefined as null), or "exception: <message>".
  std::string run(const std::string& body);
  // The same in the script world `world` (the channel's own world, for calls page code cannot make).
  std::string run_in_world(const std::string& body, const std::string& world);
  // The committed URI of the main frame.
  std::string uri() const;
  int finished_loads() const { return finished_loads_; }

  WebKitWebView* view() const { return view_; }
  Dispatcher& dispatcher() const { return *dispatcher_; }

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<Dispatcher> dispatcher_;
  int finished_loads_ = 0;
};

}  // namespace tovek::shell::bridge::testing
