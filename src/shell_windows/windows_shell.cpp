/*
 * Runs the desktop application on one UI thread: it claims the single instance, starts the device
 * agent, prepares the web view and pumps messages until the window is gone. The start is a chain
 * of callbacks, from the engine's prepare through build_window and create to web_view_ready and
 * after_show, and a failure along it ends in fail_start. Other threads reach the UI through post,
 * which sends a heap-allocated task to the window procedure. Page navigations are judged by the
 * policy and their side effects carried out here, while page messages go through the dispatcher
 * and their answers come back by post.
 */
#include "shell_windows/windows_shell.h"

#include <objbase.h>
#include <shellapi.h>

#include <boost/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "core/json.h"
#include "device/agent.h"
#include "device/client/runtime.h"
#include "device/commands/device_commands.h"
#include "platform/folders.h"
#include "platform/windows/wide_text.h"
#include "policy/app_paths.h"
#include "policy/app_url.h"
#include "policy/frame_navigation.h"
#include "policy/navigation.h"
#include "shell/base/deep_link.h"
#include "shell/base/shell.h"
#include "shell/bridge/access.h"
#include "shell/bridge/agent_device_commands.h"
#include "shell/bridge/device_commands.h"
#include "shell/bridge/dispatcher.h"
#include "shell/bridge/notification_commands.h"
#include "shell/bridge/page_script.h"
#include "shell/signin/browser_sign_in.h"
#include "shell/signin/deep_link.h"
#include "shell/signin/sign_in_ports.h"
#include "shell/window/local_pages.h"
#include "shell_windows/save_dialog.h"
#include "shell_windows/single_instance.h"
#include "shell_windows/url_scheme.h"
#include "shell_windows/window_placement.h"
#include "shell_windows_assets.h"

namespace tovek::shell_windows {
namespace {

// Ticks on the UI thread's message loop, for the bridge's once-a-second reports.
std::map<UINT_PTR, std::function<bool()>>& ui_ticks() {
  // No lock guards the map, so timers have to be set on the same thread whose loop runs them.
  static std::map<UINT_PTR, std::function<bool()>> ticks;
  return ticks;
}

// Finds the tick by its timer id and runs it. A tick that returns false, or an id without an
// entry, stops the timer. The erase goes by id because the iterator may be end(), and comes after
// the call, so a function is not destroyed while it runs.
void CALLBACK on_ui_tick(HWND, UINT, UINT_PTR id, DWORD) {
  auto& ticks = ui_ticks();
  auto it = ticks.find(id);
  if (it == ticks.end() || !it->second()) {
    KillTimer(nullptr, id);
    ticks.erase(id);
  }
}

// With a null window SetTimer ignores the id passed in and returns a new one, which becomes the
// key. The callback runs from this thread's message loop, so it cannot fire before the entry is
// stored on this same line.
void every_second_on_ui_thread(std::function<bool()> tick) {
  if (const UINT_PTR id = SetTimer(nullptr, 0, 1000, &on_ui_tick); id != 0) ui_ticks()[id] = std::move(tick);
}

using platform::windows_os::to_utf8;
using platform::windows_os::to_wide;

// The message's lParam owns a std::function<void()> on the heap; the window procedure takes it
// over and frees it.
constexpr UINT kTaskMessage = WM_APP + 2;
// Inner sizes in logical pixels, that is at 96 DPI; the frame is added and the scaling done where
// they are used.
constexpr int kWidth = 1200;
constexpr int kHeight = 820;
constexpr int kMinWidth = 420;
constexpr int kMinHeight = 560;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr std::string_view kUserAgentToken = "TovekDesktop/windows";
constexpr std::string_view kWindowLabel = "main";

// Registers the window in the first instance and finds it from a second start, so both must build
// the same name. The app id keeps programs with different ids apart.
std::wstring window_class_name() { return L"TovekMainWindow:" + to_wide(build_config::kAppId); }

// Starting from an empty rectangle leaves just what the style adds, so callers widen a client size
// by right - left and bottom - top. The frame differs between scales, hence the DPI argument.
RECT frame_of(UINT dpi) {
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, 0, dpi);
  return frame;
}

// The program's icon (resource 1) at the small size the title bar and the notification area use; null
// when the program has none.
HICON small_icon() {
  // LR_SHARED leaves the icon to the system, so the window class and the tray can both use the
  // handle and nothing here may destroy it.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

// Opens a URL with its default handler on a thread of its own, so that no hook waits for the system.
void open_with_system(std::string url) {
  std::thread([url = std::move(url)] {
    // ShellExecuteW may hand the work to COM based shell extensions, so this new thread needs COM
    // of its own.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; smaller ones are error codes, such as 2
    // for a file not found.
    if (result <= 32) {
      core::diag("could not open {}: {}",
                 {url, platform::windows_os::describe_error(static_cast<unsigned long>(result))});
    }
    // Only a successful CoInitializeEx may be balanced by an uninitialize.
    if (SUCCEEDED(com)) CoUninitialize();
  }).detach();
}

// Holds the state of one run. The fields have no locks and belong to the UI thread; post is the
// way in for other threads, and it reads just the atomic window handle. Many callbacks capture
// `this` as a plain pointer, which is why run() clears the pause hook, joins the pause worker and
// ends the runtime before it returns.
class App final : public WindowsShell {
 public:
  explicit App(ShellOptions options) : options_(std::move(options)) {}

  int run();

  // Queues a task for the UI thread and returns at once, even when called on that thread. Once
  // posted, the message owns the heap copy. Before the window exists, after it is destroyed, or
  // when posting fails, the task is deleted without running, so callers cannot count on it being
  // run.
  void post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    const HWND target = post_target_.load(std::memory_order_acquire);
    if (target == nullptr || !PostMessageW(target, kTaskMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
  }
  HWND window() const override { return window_; }
  TrayIcon* tray() override { return tray_.get(); }
  const device::DeviceRegistration* device() const override { return device_.get(); }
  const std::filesystem::path& data_folder() const override { return data_folder_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);

  void fail_start(std::string_view description);
  void prepare_device_agent();
  std::optional<url::Url> start_url();
  std::expected<void, std::string> build_window();
  void web_view_ready(WebViewResult result);
  void after_show();
  WebViewSetup web_view_setup();
  void setup_dispatcher();

  bool navigation_starting(std::string_view target);
  void new_window_requested(std::string_view target);
  void page_message(std::string_view source, std::string_view message, std::function<void(std::string)> reply);
  void apply_effect(const policy::Decision& decision);
  shell::SignInPorts sign_in_ports();

  void show_main_window(std::optional<url::Url> target);
  void navigate_main(const url::Url& target);
  void toggle_window();
  void choose(std::string_view item);
  void store_next_pause();
  void handle_hand_off(const std::vector<std::string>& args);
  void save_window_state();

  ShellOptions options_;
  std::shared_ptr<shell::Shell> shell_;
  std::optional<policy::NavigationContext> navigation_;
  std::unique_ptr<device::client::DeviceRuntime> runtime_;
  // Null when the agent could not be prepared: the page then gets the unsupported device commands
  // and the pause choice does nothing.
  std::shared_ptr<const device::DeviceRegistration> device_;
  std::shared_ptr<shell::bridge::Dispatcher> dispatcher_;
  std::filesystem::path program_;
  std::filesystem::path data_folder_;
  // Read once in build_window and empty without a usable record; its maximized flag is applied at
  // the first show.
  std::optional<shell::WindowGeometry> remembered_;
  HWND window_ = nullptr;
  // The window for other threads' tasks: set once it exists, cleared when it goes.
  std::atomic<HWND> post_target_{nullptr};
  // The pause being stored, joined before the program ends.
  std::thread pause_worker_;
  // Until the first show nothing is saved, so a start that fails halfway leaves the earlier record
  // as it was.
  bool shown_once_ = false;
  std::unique_ptr<WebView> web_view_;
  std::unique_ptr<TrayIcon> tray_;
  // The link of the latest balloon shown, followed when the user clicks it.
  std::optional<std::string> balloon_url_;
  int exit_code_ = 0;
  bool pause_busy_ = false;
  // Choices not yet taken up by a worker. A count is enough of a queue, since each choice is the
  // same toggle.
  int pending_pauses_ = 0;
};

// Ends the start from whichever step failed. With a window, DestroyWindow leads to WM_DESTROY,
// which posts the quit message; without one it has to be posted here, or run() would wait in its
// loop for good. The exit code is set first because both ways pass it on.
void App::fail_start(std::string_view description) {
  core::diag("{}: {}", {kStartFailed, description});
  if (options_.tell_start_failure) options_.tell_start_failure(description);
  exit_code_ = 1;
  tray_.reset();
  if (window_ != nullptr) {
    DestroyWindow(window_);
  } else {
    PostQuitMessage(exit_code_);
  }
}

void App::prepare_device_agent() {
  runtime_ = std::make_unique<device::client::DeviceRuntime>();
  device::AgentOptions agent;
  // The link starter is made from the runtime's environment, so the runtime has to exist before
  // the agent is prepared.
  agent.link = device::client::make_link_starter(runtime_->link_env());
  if (auto registration = device::prepare_device_agent(build_config::kVersion, std::move(agent))) {
    device_ = std::make_shared<const device::DeviceRegistration>(std::move(*registration));
  }
}

// The first argument link that parses and resolves to a target wins; others are passed over.
// Without one the application opens at its /app path.
std::optional<url::Url> App::start_url() {
  const auto links = shell::deep_links_in(options_.args);
  for (const auto& text : links) {
    auto link = url::parse(text);
    if (!link) continue;
    if (auto target = shell::resolve_callback_link(*link, shell_->app_url(), sign_in_ports())) return target;
  }
  return policy::join_app_path(shell_->app_url(), "/app");
}

int App::run() {
  if (!options_.open_external) options_.open_external = open_with_system;
  wchar_t program[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
  program_ = program;

  const url::Url app_url = policy::app_url_from_environment();

  // A second start hands its arguments over and ends; it starts nothing of its own.
  auto instance = SingleInstance::claim(to_wide(build_config::kAppId));
  if (!instance) {
    if (hand_off_to_first_instance(window_class_name(), options_.args)) return 0;
    core::diag("the running instance did not answer");
    return 1;
  }

  // A failed registration is only logged: the program can start without its links.
  if (auto registered = register_url_scheme(to_wide(build_config::kDeepLinkScheme), program_); !registered) {
    core::diag("could not register the {} link scheme: {}", {build_config::kDeepLinkScheme, registered.error()});
  }

  shell_ = std::make_shared<shell::Shell>(app_url, std::string(build_config::kVersion));
  shell::register_shell(shell_);
  navigation_ = policy::NavigationContext::for_app(app_url);

  // The device agent comes first so that a paired computer connects while the window loads.
  prepare_device_agent();
  if (auto local = platform::local_app_data_folder()) {
    data_folder_ = std::filesystem::path(*local) / std::string(build_config::kAppId);
  }
  // Has to follow prepare_device_agent, because device_ decides which set of device commands is
  // registered.
  setup_dispatcher();

  // fail_start runs before the loop here; its quit message waits in the queue and ends the loop at
  // the first GetMessageW.
  if (data_folder_.empty()) {
    fail_start("the local application data folder is unknown");
  } else {
    // The engine may call back at once or later from the message loop. Both work, because the
    // shell, the navigation context and the dispatcher that the callbacks use are set up above.
    // The window is built only once the engine is ready, so a failed prepare shows no window.
    options_.engine->prepare(data_folder_ / "WebView2", [this](std::expected<void, std::string> ready) {
      if (!ready) {
        fail_start(ready.error());
        return;
      }
      if (auto built = build_window(); !built) {
        fail_start(built.error());
        return;
      }
      options_.engine->create(window_, web_view_setup(),
                              [this](WebViewResult result) { web_view_ready(std::move(result)); });
    });
  }

  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop. Dispatching also
  // runs the callbacks of timers that have no window.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The hook captures `this`, so it goes first. The worker is joined next, since destroying a
  // std::thread that is still joinable terminates the process.
  device::set_pause_mark_hook({});
  if (pause_worker_.joinable()) pause_worker_.join();
  // The agent's threads end while everything they may call back into still exists.
  runtime_.reset();
  return exit_code_;
}

std::expected<void, std::string> App::build_window() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring class_name = window_class_name();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name.c_str();
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hIconSm = small_icon();
  // A class background given as a system colour is its index plus one, so that index 0 is not
  // taken for no brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (RegisterClassExW(&window_class) == 0) {
    return std::unexpected(std::string("the window class could not be registered"));
  }

  // The window's DPI is known only once it exists, so it is created at the 96 DPI size and
  // corrected below.
  const RECT frame = frame_of(96);
  // The style lacks WS_VISIBLE, so the window stays hidden until show_main_window. `this` travels
  // as the creation parameter for window_proc to pick up.
  window_ = CreateWindowExW(0, class_name.c_str(), L"Tovek", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            kWidth + (frame.right - frame.left), kHeight + (frame.bottom - frame.top), nullptr, nullptr,
                            instance, this);
  if (window_ == nullptr) {
    return std::unexpected("the window could not be created: " + platform::windows_os::describe_error(GetLastError()));
  }
  // From here on posted tasks are delivered; the release pairs with the acquire in post.
  post_target_.store(window_, std::memory_order_release);
  remembered_ = read_window_state(data_folder_);
  const UINT dpi = GetDpiForWindow(window_);
  if (remembered_) {
    WINDOWPLACEMENT placement = placement_from_geometry(*remembered_, frame_of(dpi), dpi);
    SetWindowPlacement(window_, &placement);
  } else if (dpi != 96) {
    // The default inner size is in logical pixels: scaled for the screen the window opens on.
    const RECT scaled_frame = frame_of(dpi);
    // At 144 DPI the inner size 1200 by 820 becomes 1800 by 1230, plus the frame at that scale.
    const int width = MulDiv(kWidth, static_cast<int>(dpi), 96) + (scaled_frame.right - scaled_frame.left);
    const int height = MulDiv(kHeight, static_cast<int>(dpi), 96) + (scaled_frame.bottom - scaled_frame.top);
    SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return {};
}

void App::web_view_ready(WebViewResult result) {
  if (!result) {
    fail_start(result.error());
    return;
  }
  web_view_ = std::move(*result);
  // WM_SIZE messages that came before the view existed were not passed on, so it gets its first
  // bounds here.
  RECT client{};
  GetClientRect(window_, &client);
  web_view_->set_bounds(client);
  // The splash first, while the window is hidden, then the application.
  web_view_->navigate(std::string(kLocalPagesOrigin) + "/index.html");
  if (auto target = start_url()) web_view_->navigate(target->href());
  show_main_window(std::nullopt);
  after_show();
}

void App::after_show() {
  std::optional<bool> pause_mark;
  // Left empty without a device state, which lets the tray tell having no device from a device
  // that is not paused.
  if (device_ && device_->state) pause_mark = device_->state->paused.load();
  auto tray = TrayIcon::add(window_, small_icon(), pause_mark);
  if (tray) {
    tray_ = std::move(*tray);
    shell_->set_tray_exists(true);
    // The hook may be called off the UI thread, so the tray is updated through post. The tray is
    // checked again inside, as it may be gone by the time the task runs.
    device::set_pause_mark_hook([this](bool paused) {
      post([this, paused] {
        if (tray_) tray_->set_pause_mark(paused);
      });
    });
  } else {
    // The start goes on without a tray; closing the window then ends the program instead of hiding
    // it.
    core::diag("tray unavailable: {}", {tray.error()});
  }
  if (options_.on_started) options_.on_started(*this);
}

void App::setup_dispatcher() {
  dispatcher_ = std::make_shared<shell::bridge::Dispatcher>(shell::bridge::PermissionSet::for_build());
  shell::bridge::register_device_commands(*dispatcher_, device_ ? shell::bridge::agent_device_commands(device_)
                                                                : shell::bridge::unsupported_device_commands());
  const url::Url app_url = shell_->app_url();
  shell::bridge::register_notification_commands(
      *dispatcher_,
      [app_url](std::optional<std::string_view> text) -> std::optional<std::string> {
        if (auto target = policy::resolve_in_app_target(app_url, text)) return target->href();
        return std::nullopt;
      },
      [this](shell::bridge::NotificationRequest request, shell::bridge::NotificationDone done) {
        // Balloons are shown from the message loop, whichever thread the request comes from.
        post([this, request = std::move(request), done = std::move(done)] {
          if (!tray_ || !tray_->show_balloon(to_wide(request.title), to_wide(request.body))) {
            core::diag("notification failed: {}", {"the notification area did not show it"});
            done(std::string(shell::bridge::kNotificationFailed));
            return;
          }
          // Stored only after the balloon was shown, so a failed one does not replace the link of
          // an earlier balloon.
          balloon_url_ = request.url;
          done(std::nullopt);
        });
      },
      shell::bridge::NotificationRate{.every_second = &every_second_on_ui_thread});
}

WebViewSetup App::web_view_setup() {
  WebViewSetup setup;
  // Both scripts composed at once: the channel script's origin placeholder is the page script's.
  setup.page_script = shell::bridge::compose_page_script(
      std::string(assets::channel_script_js()) + "\n" + std::string(shell::bridge::page_script_template()),
      shell_->app_origin(), shell::bridge::build_platform(), build_config::kVersion);
  setup.user_agent_token = std::string(kUserAgentToken);
  // An address that does not parse or names no local page yields nothing. Each page served gets a
  // fresh style nonce.
  setup.serve_local = [](std::string_view target) -> std::optional<LocalResponse> {
    auto parsed = url::parse(target);
    if (!parsed) return std::nullopt;
    auto page = shell::serve_local_page(parsed->pathname(), shell::new_style_nonce());
    if (!page) return std::nullopt;
    return LocalResponse{std::move(page->body), std::move(page->content_type),
                         std::move(page->content_security_policy)};
  };
  setup.hooks.navigation_starting = [this](std::string_view target) { return navigation_starting(target); };
  // Only the verdict counts for a subframe: unlike in navigation_starting, the decision's side
  // effect is not carried out, so an embedded frame cannot open the system browser or move the
  // main page this way.
  setup.hooks.frame_navigation_starting = [this](std::string_view target) {
    auto parsed = url::parse(target);
    return parsed &&
           policy::decide_frame_navigation(*navigation_, *parsed, policy::Frame::sub).verdict == policy::Verdict::allow;
  };
  setup.hooks.new_window_requested = [this](std::string_view target) { new_window_requested(target); };
  // Downloads only from documents of the application origin (the runtime names no frame and no gesture
  // for a download), each to where the user says.
  setup.hooks.download_starting = [this](std::string_view, const std::filesystem::path& suggested,
                                         std::string_view document,
                                         std::function<void(std::optional<std::filesystem::path>)> decide) {
    auto from = url::parse(document);
    if (!from || !from->origin().same_origin(shell_->app_origin())) {
      decide(std::nullopt);
      return;
    }
    // The user is asked after the hook has returned, not inside the web view's callback. The
    // suggested path is copied because the reference does not outlive the hook.
    post([this, suggested, decide = std::move(decide)] { decide(ask_where_to_save(window_, suggested)); });
  };
  setup.hooks.page_message = [this](std::string_view source, std::string_view message,
                                    std::function<void(std::string)> reply) {
    page_message(source, message, std::move(reply));
  };
  return setup;
}

// Starts from the shell's ports and replaces two: opening goes to the configured opener, and
// navigation goes through the posted navigate_main.
shell::SignInPorts App::sign_in_ports() {
  shell::SignInPorts ports = shell::shell_sign_in_ports(*shell_);
  ports.open_external = [this](const url::Url& target) { options_.open_external(target.href()); };
  ports.navigate_main = [this](const url::Url& target) { navigate_main(target); };
  return ports;
}

// Works from the effect alone, not the verdict, so a refused navigation can still lead somewhere,
// such as to the system browser. A decision without a target does nothing.
void App::apply_effect(const policy::Decision& decision) {
  if (!decision.target) return;
  switch (decision.effect) {
    case policy::SideEffect::open_external: options_.open_external(decision.target->href()); break;
    case policy::SideEffect::navigate_main: navigate_main(*decision.target); break;
    case policy::SideEffect::start_sign_in:
      shell::start_browser_sign_in(shell_->app_url(), *decision.target, sign_in_ports());
      break;
    case policy::SideEffect::none: break;
  }
}

// Returns whether the web view may go on. An address that does not parse is refused without any
// effect.
bool App::navigation_starting(std::string_view target) {
  auto parsed = url::parse(target);
  if (!parsed) return false;
  const policy::Decision decision = policy::decide_navigation(*navigation_, *parsed);
  apply_effect(decision);
  return decision.verdict == policy::Verdict::allow;
}

// The verdict is left unused, because only the effect can answer such a request: it may open the
// address elsewhere or in the main view.
void App::new_window_requested(std::string_view target) {
  if (auto parsed = url::parse(target)) apply_effect(policy::decide_new_window(*navigation_, *parsed));
}

// Expects an object with string `id` and `command` and, optionally, `args` as a string of JSON
// text. Anything else is dropped without a reply. A call with id "7" is answered as
// {"id":"7","outcome":[true,value]} or {"id":"7","outcome":[false,error]}, so the page can match
// answers that arrive out of order.
void App::page_message(std::string_view source, std::string_view message, std::function<void(std::string)> reply) {
  auto parsed = core::json::parse_strict(message);
  if (!parsed || !parsed->is_object()) return;
  const auto& call = parsed->as_object();
  const auto* id = core::json::find(call, "id");
  const auto* command = core::json::find(call, "command");
  const auto* args = core::json::find(call, "args");
  if (id == nullptr || !id->is_string() || command == nullptr || !command->is_string()) return;
  const std::string id_text(id->as_string());
  const std::string command_text(command->as_string());
  // Missing or non-string arguments become an empty object, and the command still runs.
  const std::string args_text = args != nullptr && args->is_string() ? std::string(args->as_string()) : "{}";
  // The sender is the document the message came from, whatever the message says of itself.
  std::optional<std::string> origin;
  if (auto sender = url::parse(source)) origin = sender->origin().serialize();
  shell::bridge::CallerFacts caller{kWindowLabel, std::nullopt};
  if (origin) caller.origin = *origin;
  dispatcher_->dispatch(shell::bridge::PageCall{caller, command_text, args_text},
                        [this, id_text, reply = std::move(reply)](shell::bridge::CommandResult result) {
                          boost::json::array outcome;
                          if (result) {
                            outcome = {true, std::move(*result)};
                          } else {
                            outcome = {false, result.error()};
                          }
                          boost::json::object answer{{"id", id_text}, {"outcome", std::move(outcome)}};
                          // A command may finish on another thread, while the reply belongs to the
                          // UI thread. The text is serialized first, so the task carries only a
                          // string and the callback.
                          post([reply, text = boost::json::serialize(answer)] { reply(text); });
                        });
}

// Brings the window to the front and then, if given a target, navigates to it. Only the first show
// applies the remembered maximized state; later ones use SW_SHOW, which keeps whatever state the
// window has by then.
void App::show_main_window(std::optional<url::Url> target) {
  if (window_ == nullptr) return;
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  if (!shown_once_) {
    shown_once_ = true;
    ShowWindow(window_, remembered_ && remembered_->maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
  } else if (!IsWindowVisible(window_)) {
    ShowWindow(window_, SW_SHOW);
  }
  if (web_view_) web_view_->set_visible(true);
  SetForegroundWindow(window_);
  if (target && web_view_) web_view_->navigate(target->href());
}

void App::navigate_main(const url::Url& target) {
  // Never from inside the web view's own callback: the navigation waits for the message loop.
  post([this, href = target.href()] {
    if (web_view_) web_view_->navigate(href);
  });
}

void App::toggle_window() {
  // A minimized window still counts as visible to Windows, so it needs the second test to be
  // restored rather than hidden.
  if (!IsWindowVisible(window_) || IsIconic(window_)) {
    show_main_window(std::nullopt);
  } else {
    ShowWindow(window_, SW_HIDE);
  }
}

void App::choose(std::string_view item) {
  if (item == "show") {
    show_main_window(std::nullopt);
  } else if (item == "quit") {
    DestroyWindow(window_);
  } else if (item == "pause-device" && device_ && tray_ && tray_->has_pause_item()) {
    // Counted before the busy check, so a choice made while a worker runs is kept. Two quick
    // choices on an unpaused device store paused, then unpaused.
    ++pending_pauses_;
    if (!pause_busy_) store_next_pause();
  }
}

// Needs at least one pending choice, which both callers make sure of. It runs on the UI thread, so
// the count and the busy flag need no lock.
void App::store_next_pause() {
  pause_busy_ = true;
  --pending_pauses_;
  // The last worker has already posted its completion, so the wait is short. It is needed because
  // assigning to a joinable std::thread terminates the process.
  if (pause_worker_.joinable()) pause_worker_.join();
  // Storing the flag writes a file: off the UI thread, one choice at a time, in the order chosen, each
  // the opposite of the flag as it stands by then.
  pause_worker_ = std::thread([this, device = device_] {
    if (auto stored = device::set_paused(device.get(), !device->state->paused.load()); !stored) {
      core::diag("could not store the pause: {}", {device::to_text(stored.error())});
    }
    // The next choice starts from the UI thread once this one is stored. If the window is gone by
    // then, the task is dropped and the chain ends.
    post([this] {
      pause_busy_ = false;
      if (pending_pauses_ > 0) store_next_pause();
    });
  });
}

// A link that does not parse or resolve still brings the window forward, just without navigating.
void App::handle_hand_off(const std::vector<std::string>& args) {
  for (const auto& text : shell::deep_links_in(args)) {
    std::optional<url::Url> target;
    if (auto link = url::parse(text)) target = shell::resolve_callback_link(*link, shell_->app_url(), sign_in_ports());
    show_main_window(std::move(target));
  }
  // Covers a second start without links, which only asks for the window.
  show_main_window(std::nullopt);
}

void App::save_window_state() {
  // Skips a window that was never shown, whose placement the user has not seen or chosen.
  if (window_ == nullptr || data_folder_.empty() || !shown_once_) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window_, &placement)) return;
  // Frame and scale come from the window's present DPI, which may differ from the one it was
  // opened with.
  const UINT dpi = GetDpiForWindow(window_);
  if (auto written = write_window_state(data_folder_, geometry_from_placement(placement, frame_of(dpi), dpi));
      !written) {
    core::diag("could not save the window state: {}", {written.error()});
  }
}

LRESULT CALLBACK App::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  // Ties the window to its App. The handle is stored here already because messages sent during
  // creation use window_ before CreateWindowExW has returned it.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<App*>(create->lpCreateParams)->window_ = window;
  }
  auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, WM_GETMINMAXINFO among them, arrive before WM_NCCREATE and find no App yet.
  if (app == nullptr) return DefWindowProcW(window, message, w, l);
  return app->handle(message, w, l);
}

LRESULT App::handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      const UINT dpi = GetDpiForWindow(window_);
      const RECT frame = frame_of(dpi);
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      // The minimum is an inner size, but Windows wants the outer one: at 144 DPI, 420 becomes 630
      // plus the frame.
      info->ptMinTrackSize.x = MulDiv(kMinWidth, static_cast<int>(dpi), 96) + (frame.right - frame.left);
      info->ptMinTrackSize.y = MulDiv(kMinHeight, static_cast<int>(dpi), 96) + (frame.bottom - frame.top);
      return 0;
    }
    case WM_SIZE:
      if (web_view_) {
        RECT client{};
        GetClientRect(window_, &client);
        web_view_->set_bounds(client);
      }
      return 0;
    case WM_CLOSE:
      // With the tray, closing only hides the window; the program goes on in the tray.
      if (tray_) {
        ShowWindow(window_, SW_HIDE);
        return 0;
      }
      DestroyWindow(window_);
      return 0;
    case WM_DPICHANGED: {
      // Moving to a screen of another scale: take the size Windows proposes for it.
      const RECT* proposed = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window_, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                   proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // A FALSE wParam means that the session goes on after all, and nothing is saved.
    case WM_ENDSESSION:
      // Signing out or shutting down may end the process without WM_DESTROY.
      if (w != FALSE) save_window_state();
      return 0;
    case WM_DESTROY:
      // Cleared first, so that other threads stop posting to a window that is going away. The
      // placement is saved next, while the handle is still valid, and the web view is released
      // before the loop is told to quit.
      post_target_.store(nullptr, std::memory_order_release);
      save_window_state();
      tray_.reset();
      shell_->set_tray_exists(false);
      web_view_.reset();
      PostQuitMessage(exit_code_);
      return 0;
    case WM_COPYDATA:
      if (auto args = received_hand_off(*reinterpret_cast<const COPYDATASTRUCT*>(l))) {
        // Answered first: the second start waits for this answer, not for the window.
        ReplyMessage(TRUE);
        // The arguments are strings of their own, so they stay usable after the reply has released
        // the sender and its buffer.
        handle_hand_off(*args);
        return TRUE;
      }
      return FALSE;
    case kTrayMessage:
      switch (LOWORD(l)) {
        case WM_LBUTTONUP: toggle_window(); break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          if (tray_) tray_->open_menu();
          break;
        case NIN_BALLOONUSERCLICK: {
          std::optional<url::Url> target;
          // A balloon without a usable link only brings the window forward.
          if (balloon_url_) target = url::parse(*balloon_url_);
          show_main_window(std::move(target));
          break;
        }
        default: break;
      }
      return 0;
    case WM_COMMAND:
      if (auto item = tray_item_for_command(LOWORD(w))) choose(*item);
      return 0;
    case kTaskMessage: {
      // Takes back the ownership that post gave away, so the task is freed when this block ends,
      // even if it throws.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(l));
      (*task)();
      return 0;
    }
    default: return DefWindowProcW(window_, message, w, l);
  }
}

}  // namespace

// Blocks until the window is gone and returns the exit code. The calling thread becomes the UI
// thread, and the App lives on its stack for the whole run.
int run_windows_shell(ShellOptions options) {
  App app(std::move(options));
  return app.run();
}

}  // namespace tovek::shell_windows
