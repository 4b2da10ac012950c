// The web view of a build made without the WebView2 SDK: the start fails, saying so.
#include "shell_windows/web_view.h"

namespace tovek::shell_windows {
namespace {

class UnavailableEngine final : public WebViewEngine {
 public:
  void prepare(const std::filesystem::path&, std::function<void(std::expected<void, std::string>)> done) override {
    done(std::unexpected(std::string("this build of Tovek has no web view (it was made without the WebView2 SDK)")));
  }
  void create(HWND, WebViewSetup, std::function<void(WebViewResult)> done) override {
    done(std::unexpected(std::string("this build of Tovek has no web view")));
  }
};

}  // namespace

std::unique_ptr<WebViewEngine> make_webview2_engine(std::filesystem::path) {
  return std::make_unique<UnavailableEngine>();
}

}  // namespace tovek::shell_windows
