// The window's web view as the shell drives it. WebView2 stands behind it in the program; the tests put
// a stand-in there, since Wine has no WebView2 runtime.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::shell_windows {

// What the web view asks of the shell. All of it arrives on the UI thread and must not block.
struct WebViewHooks {
  // A main-frame navigation (redirects included): true lets it go on.
  std::function<bool(std::string_view url)> navigation_starting;
  // A navigation of a frame inside the page: true lets it go on. A frame never opens, signs in or moves
  // the window, so nothing else may come of it.
  std::function<bool(std::string_view url)> frame_navigation_starting;
  // A page asked for a new window; there is never one, the shell decides where the URL goes instead.
  std::function<void(std::string_view url)> new_window_requested;
  // A message of the page channel from the main frame, with the sender's document URL. `reply` may be
  // called later, once, on the UI thread.
  std::function<void(std::string_view source, std::string_view message_json,
                     std::function<void(std::string reply_json)> reply)>
      page_message;
  // A download the page started, with the runtime's own choice of path and the URL of the window's
  // document at that moment. `decide` is called once, later, on the UI thread: where the user wants the
  // file (they have agreed to replace what is there), or nothing to cancel it.
  std::function<void(std::string_view url, const std::filesystem::path& suggested, std::string_view document,
                     std::function<void(std::optional<std::filesystem::path>)> decide)>
      download_starting;
};

// A built-in page as the web view serves it, with its headers.
struct LocalResponse {
  std::string body;
  std::string content_type;
  std::string content_security_policy;
};

// The built-in pages' origin on WebView2: https with the reserved local host name, served by the shell
// itself (a virtual host mapped to a folder could neither add the policy header nor serve packed pages).
inline constexpr std::string_view kLocalPagesOrigin = "https://tovek.localhost";

struct WebViewSetup {
  std::string page_script;       // run before page scripts in every document
  std::string user_agent_token;  // "TovekDesktop/windows"
  WebViewHooks hooks;
  // Answers every request to the local pages' origin; nothing gives a 404.
  std::function<std::optional<LocalResponse>(std::string_view url)> serve_local;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void navigate(std::string_view url) = 0;
  // The web view fills the window's client area.
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void set_visible(bool visible) = 0;
};

using WebViewResult = std::expected<std::unique_ptr<WebView>, std::string>;

class WebViewEngine {
 public:
  virtual ~WebViewEngine() = default;
  // Readies the runtime with its user data folder, before any window exists. `done` runs once on the
  // UI thread; an error is fatal to the start.
  virtual void prepare(const std::filesystem::path& user_data_folder,
                       std::function<void(std::expected<void, std::string>)> done) = 0;
  // Creates the web view inside `parent`; `done` runs once on the UI thread.
  virtual void create(HWND parent, WebViewSetup setup, std::function<void(WebViewResult)> done) = 0;
};

// WebView2, through the loader beside the program.
std::unique_ptr<WebViewEngine> make_webview2_engine(std::filesystem::path program_folder);

}  // namespace tovek::shell_windows
