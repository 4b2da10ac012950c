// WebView2 behind the shell's web view interface.
#include <windows.h>

#include <WebView2.h>
#include <shlwapi.h>

#include <memory>
#include <string>
#include <utility>

#include "core/crypto.h"
#include "core/diagnostics.h"
#include "platform/windows/wide_text.h"
#include "shell/base/user_agent.h"
#include "shell_windows/com_handler.h"
#include "shell_windows/web_view.h"
#include "shell_windows/webview2_loader.h"

namespace tovek::shell_windows {
namespace {

using platform::windows_os::to_utf8;
using platform::windows_os::to_wide;

// Text the runtime allocated for us, freed with the task allocator.
std::string take_text(LPWSTR text) {
  // Null stays when the getter failed or gave no text; it becomes an empty string.
  if (text == nullptr) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

// The created web view as the shell holds it: the controller places and shows it in the window,
// the view loads pages. An instance is made only after the events, local pages and downloads have
// been wired up.
class WebView2View final : public WebView {
 public:
  WebView2View(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> view)
      : controller_(std::move(controller)), view_(std::move(view)) {}
  ~WebView2View() override {
    // The message and download handlers registered on the view hold references to it themselves,
    // so dropping these two pointers would not shut it down; Close does.
    if (controller_) controller_->Close();
  }

  void navigate(std::string_view url) override { view_->Navigate(to_wide(url).c_str()); }
  void set_bounds(const RECT& bounds) override { controller_->put_Bounds(bounds); }
  void set_visible(bool visible) override { controller_->put_IsVisible(visible ? TRUE : FALSE); }

 private:
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
};

// Marks the user agent; a failure leaves the web view with the unmarked one.
void mark_user_agent(ICoreWebView2* view, std::string_view token) {
  // Each step runs only when the one before it succeeded, so `hr` ends up holding the first
  // failure. The user agent sits on the newer settings interface, which a runtime may lack; the
  // query then fails.
  ComPtr<ICoreWebView2Settings> settings;
  ComPtr<ICoreWebView2Settings2> settings2;
  LPWSTR agent = nullptr;
  HRESULT hr = view->get_Settings(settings.put());
  if (SUCCEEDED(hr))
    hr = settings->QueryInterface(IID_ICoreWebView2Settings2, reinterpret_cast<void**>(settings2.put()));
  if (SUCCEEDED(hr)) hr = settings2->get_UserAgent(&agent);
  if (SUCCEEDED(hr)) {
    // put_UserAgent replaces the whole string, so the runtime's own agent is read first and passed
    // on together with the token.
    const std::string marked = shell::marked_user_agent(take_text(agent), token);
    hr = settings2->put_UserAgent(to_wide(marked).c_str());
  }
  if (FAILED(hr)) {
    std::fputs(("tovek: could not set the user agent: " + describe_hresult(hr) + "\n").c_str(), stderr);
  }
}

// The built-in pages, answered from memory with their content security policy.
HRESULT serve_local_pages(ICoreWebView2* view, ICoreWebView2Environment* environment,
                          std::function<std::optional<LocalResponse>(std::string_view)> serve) {
  const std::wstring filter = to_wide(kLocalPagesOrigin) + L"/*";
  HRESULT hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;
  // The handler lives on after this function returns and needs the environment to build responses,
  // so it keeps a reference of its own.
  auto env = ComPtr<ICoreWebView2Environment>::share(environment);
  EventRegistrationToken token{};
  return view->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
                   ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>(
          [env, serve = std::move(serve)](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&uri))) return S_OK;
            const std::string url = take_text(uri);
            // An unset `serve` is treated like an unknown page: both end in the 404 below.
            const std::optional<LocalResponse> page = serve ? serve(url) : std::nullopt;
            ComPtr<IStream> body;
            // The runtime keeps no copy of a local page, so each load asks `serve` again.
            std::wstring headers = L"Cache-Control: no-store";
            if (page) {
              // SHCreateMemStream copies the bytes, so the stream does not depend on `page`, which
              // ends with this call.
              body = ComPtr<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(page->body.data()),
                                                       static_cast<UINT>(page->body.size())));
              headers += L"\r\nContent-Type: " + to_wide(page->content_type) + L"\r\nContent-Security-Policy: " +
                         to_wide(page->content_security_policy);
            }
            ComPtr<ICoreWebView2WebResourceResponse> response;
            // For a 404 the body is null and the headers hold the cache rule alone.
            if (SUCCEEDED(env->CreateWebResourceResponse(body.get(), page ? 200 : 404, page ? L"OK" : L"Not Found",
                                                         headers.c_str(), response.put()))) {
              args->put_Response(response.get());
            }
            return S_OK;
          })
          .get(),
      &token);
}

// Downloads go to a temporary sibling of the chosen file and are put in place when complete, so a
// broken download never stands where the user expects the file.
HRESULT handle_downloads(ICoreWebView2* view, const WebViewHooks& hooks) {
  // Without a hook, or with a runtime that lacks the download interface, success is returned and
  // downloads keep the runtime's own handling. Neither case stops the web view from being created.
  if (!hooks.download_starting) return S_OK;
  ComPtr<ICoreWebView2_4> view4;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put())))) return S_OK;
  auto shared = ComPtr<ICoreWebView2>::share(view);
  EventRegistrationToken token{};
  return view4->add_DownloadStarting(
      make_handler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
                   ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
          [hooks, shared](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* raw_args) -> HRESULT {
            // The arguments are used after the event handler has returned, so they need a
            // reference of their own.
            auto args = ComPtr<ICoreWebView2DownloadStartingEventArgs>::share(raw_args);
            ComPtr<ICoreWebView2Deferral> deferral;
            ComPtr<ICoreWebView2DownloadOperation> operation;
            LPWSTR uri = nullptr;
            LPWSTR suggested = nullptr;
            LPWSTR document = nullptr;
            if (FAILED(args->get_DownloadOperation(operation.put())) || FAILED(operation->get_Uri(&uri))) {
              // Without the operation and its URL the shell has nothing to decide on, so the
              // download is dropped.
              args->put_Cancel(TRUE);
              return S_OK;
            }
            const std::string url = take_text(uri);
            // The decision comes later, after the save dialog: the deferral holds the download till then.
            if (FAILED(args->get_ResultFilePath(&suggested)) || FAILED(args->GetDeferral(deferral.put()))) {
              // The path may have been read before the deferral failed, and it still has to be
              // freed then.
              if (suggested != nullptr) CoTaskMemFree(suggested);
              args->put_Cancel(TRUE);
              return S_OK;
            }
            std::filesystem::path suggested_path(suggested == nullptr ? L"" : suggested);
            if (suggested != nullptr) CoTaskMemFree(suggested);
            // If this fails, `document` stays null and the hook gets an empty document URL.
            shared->get_Source(&document);
            const std::string document_url = take_text(document);
            // The callback keeps the arguments, the deferral and the operation alive until the
            // shell has decided. The hook must call it even for a cancel: until the deferral
            // completes, the download stays held.
            hooks.download_starting(
                url, suggested_path, document_url,
                [args, deferral, operation](std::optional<std::filesystem::path> target) {
                  if (!target) {
                    // The cancel has to be set before Complete, because the runtime acts on the
                    // arguments once the deferral is completed.
                    args->put_Cancel(TRUE);
                    deferral->Complete();
                    return;
                  }
                  const std::filesystem::path final_path = *target;
                  std::filesystem::path temporary = final_path;
                  // For C:\d\a.zip this gives C:\d\a.zip.<random hex>.part. The same folder means
                  // the same volume, so the final move is a rename and not a copy; the random part
                  // keeps two downloads to one target from sharing a temporary file.
                  temporary += L"." + to_wide(core::random_hex(6)) + L".part";
                  args->put_ResultFilePath(temporary.c_str());
                  // Handled keeps the runtime's own download display from appearing.
                  args->put_Handled(TRUE);
                  EventRegistrationToken state_token{};
                  // Subscribed before the deferral completes, so that even a very short download
                  // cannot finish unnoticed. The handler holds both paths by value, since this
                  // callback is long gone when the state changes.
                  operation->add_StateChanged(
                      make_handler<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler,
                                   ICoreWebView2DownloadOperation*, IUnknown*>([temporary, final_path](
                                                                                   ICoreWebView2DownloadOperation* op,
                                                                                   IUnknown*) -> HRESULT {
                        // If the state cannot be read, it counts as in progress and neither branch
                        // below runs.
                        COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                        op->get_State(&state);
                        if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
                          // Replacing is right here because the user has already agreed to it in
                          // the save dialog. Write-through makes the call return only once the
                          // move has reached the disk. When the move fails, the finished data
                          // stays under its temporary name and the failure is reported.
                          if (!MoveFileExW(temporary.c_str(), final_path.c_str(),
                                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                            core::diag("download could not be put in place: {}",
                                       {platform::windows_os::describe_error(GetLastError())});
                          }
                        } else if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
                          // Interrupted covers a cancel as well as a network or disk error.
                          DeleteFileW(temporary.c_str());
                        }
                        return S_OK;
                      }).get(),
                      &state_token);
                  deferral->Complete();
                });
            return S_OK;
          })
          .get(),
      &token);
}

// The main frame and the frames start navigations through the same event arguments; a hook that says
// no cancels the navigation.
ComPtr<ICoreWebView2NavigationStartingEventHandler> navigation_gate(std::function<bool(std::string_view url)> allow) {
  return make_handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
                      ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
      [allow = std::move(allow)](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Uri(&uri))) return S_OK;
        const std::string url = take_text(uri);
        // An unset hook lets navigations go on. The hook has to answer at once, since no deferral
        // is taken and the cancel counts only if set before this handler returns.
        if (allow && !allow(url)) args->put_Cancel(TRUE);
        return S_OK;
      });
}

// Registers the navigation, frame, new window and message handlers, and stops at the first that
// fails. The handlers copy the hooks they use, so `hooks` need not outlive the call. One token
// serves for all registrations because none is removed again; the handlers stay as long as the
// view does.
HRESULT wire_events(ICoreWebView2* view, const WebViewHooks& hooks) {
  EventRegistrationToken token{};
  HRESULT hr = view->add_NavigationStarting(navigation_gate(hooks.navigation_starting).get(), &token);
  if (FAILED(hr)) return hr;
  hr = view->add_FrameNavigationStarting(navigation_gate(hooks.frame_navigation_starting).get(), &token);
  if (FAILED(hr)) return hr;
  hr = view->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
                   ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
          [hooks](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled without a window: the request never opens one.
            args->put_Handled(TRUE);
            // The request is already marked as handled, so even when the URL cannot be read no
            // window opens.
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri))) return S_OK;
            const std::string url = take_text(uri);
            if (hooks.new_window_requested) hooks.new_window_requested(url);
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(hr)) return hr;
  // A reply may come long after the message handler has returned, so the reply callback carries
  // its own reference to the view.
  ComPtr<ICoreWebView2> shared = ComPtr<ICoreWebView2>::share(view);
  // Messages of the main frame's documents only: frames post through their own objects, which are not
  // listened to.
  return view->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
                   ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
          [hooks, shared](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR source = nullptr;
            LPWSTR json = nullptr;
            if (FAILED(args->get_Source(&source))) return S_OK;
            // Taken over before the next getter runs, so an early return there leaks nothing.
            const std::string source_text = take_text(source);
            if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
            const std::string message = take_text(json);
            if (!hooks.page_message) return S_OK;
            // The reply must be valid JSON text; the runtime refuses anything else.
            hooks.page_message(source_text, message,
                               [shared](std::string reply) { shared->PostWebMessageAsJson(to_wide(reply).c_str()); });
            return S_OK;
          })
          .get(),
      &token);
}

// The handler may run before the call returns or never, when the call itself fails: whichever reports
// first answers.
template <typename Outcome>
std::function<void(Outcome)> answer_once(std::function<void(Outcome)> done) {
  // The completion handler and the code after the call each hold a copy of the returned function.
  // The flag is shared so that both copies see it: if the handler reports an error and the call
  // then fails too, `done` still runs once.
  auto answered = std::make_shared<bool>(false);
  return [answered, done = std::move(done)](Outcome outcome) {
    // The flag is set before `done` runs, so an answer that arrives from inside `done` is dropped
    // as well.
    if (*answered) return;
    *answered = true;
    done(std::move(outcome));
  };
}

// Starts WebView2 in two steps: prepare loads the loader and obtains the environment, and create
// uses that environment to make a web view in a window. Both report through a callback, with
// failures as text, and both wrap it so that a failing call and its handler cannot answer twice.
class WebView2Engine final : public WebViewEngine {
 public:
  explicit WebView2Engine(std::filesystem::path program_folder) : program_folder_(std::move(program_folder)) {}

  void prepare(const std::filesystem::path& user_data_folder,
               std::function<void(std::expected<void, std::string>)> done) override {
    auto create = load_webview2_loader(program_folder_);
    if (!create) {
      // No handler exists yet at this point, so `done` can be called directly.
      done(std::unexpected(create.error()));
      return;
    }
    auto finish = answer_once(std::move(done));
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>(
        [this, finish](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (FAILED(result) || environment == nullptr) {
            finish(std::unexpected("the WebView2 runtime could not be started: " + describe_hresult(result)));
          } else {
            // Stored before answering, so that `done` may call create straight away.
            environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
            finish({});
          }
          return S_OK;
        });
    // The null folder selects the installed runtime instead of a copy shipped with the program,
    // and the null options leave the defaults.
    const HRESULT hr = (*create)(nullptr, user_data_folder.c_str(), nullptr, handler.get());
    // A call that fails outright may never run the handler, so the answer has to come from here.
    if (FAILED(hr)) finish(std::unexpected("the WebView2 runtime could not be started: " + describe_hresult(hr)));
  }

  void create(HWND parent, WebViewSetup setup, std::function<void(WebViewResult)> done) override {
    // Covers a create before prepare has answered, and one after prepare has failed.
    if (!environment_) {
      done(std::unexpected(std::string("the WebView2 runtime is not ready")));
      return;
    }
    auto finish = answer_once(std::move(done));
    // The handler holds the environment and the setup itself and does not touch the engine, so it
    // does not depend on the engine still being there.
    auto handler =
        make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
            [finish, environment = environment_, setup = std::move(setup)](HRESULT result,
                                                                           ICoreWebView2Controller* raw) -> HRESULT {
              if (FAILED(result) || raw == nullptr) {
                finish(std::unexpected("the web view could not be created: " + describe_hresult(result)));
                return S_OK;
              }
              auto controller = ComPtr<ICoreWebView2Controller>::share(raw);
              ComPtr<ICoreWebView2> view;
              HRESULT hr = controller->get_CoreWebView2(view.put());
              // The script, the event handlers, the local pages and the downloads are all set up
              // before the caller gets the view, so the first navigation already passes through
              // them. The first step that fails skips the rest.
              if (SUCCEEDED(hr))
                hr = view->AddScriptToExecuteOnDocumentCreated(to_wide(setup.page_script).c_str(), nullptr);
              if (SUCCEEDED(hr)) hr = wire_events(view.get(), setup.hooks);
              if (SUCCEEDED(hr)) hr = serve_local_pages(view.get(), environment.get(), setup.serve_local);
              if (SUCCEEDED(hr)) hr = handle_downloads(view.get(), setup.hooks);
              if (FAILED(hr)) {
                finish(std::unexpected("the web view could not be configured: " + describe_hresult(hr)));
                return S_OK;
              }
              // Comes after the check because a failure here is only logged and does not stop the
              // start.
              mark_user_agent(view.get(), setup.user_agent_token);
              finish(std::make_unique<WebView2View>(controller, view));
              return S_OK;
            });
    const HRESULT hr = environment_->CreateCoreWebView2Controller(parent, handler.get());
    if (FAILED(hr)) finish(std::unexpected("the web view could not be created: " + describe_hresult(hr)));
  }

 private:
  std::filesystem::path program_folder_;
  // Empty until prepare has succeeded; create tests it for that reason.
  ComPtr<ICoreWebView2Environment> environment_;
};

}  // namespace

// Only stores the folder; the loader is first looked for in prepare, so a missing one is reported
// there.
std::unique_ptr<WebViewEngine> make_webview2_engine(std::filesystem::path program_folder) {
  return std::make_unique<WebView2Engine>(std::move(program_folder));
}

}  // namespace tovek::shell_windows
