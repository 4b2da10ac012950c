/*
 * Decides through WebKit's signals whether a download may run, asks where it goes and saves it in
 * two steps. on_decide_policy remembers navigations with their gesture and turns accepted
 * main-frame responses into downloads, whose addresses wait in `approved`. on_download_started
 * uses up such an entry, or checks a direct download against the shown document, and attaches a
 * Transfer. The user's answer fills that Transfer, the engine writes the temporary file, and
 * on_finished has it renamed on another thread. The Downloads state belongs to the view, each
 * Transfer to its WebKitDownload.
 */
#include "shell/window/downloads.h"

#include <deque>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "core/diagnostics.h"
#include "core/translation.h"
#include "shell/window/download_files.h"
#include "url/url.h"

namespace tovek::shell {
namespace {

// One for the whole process, read each time a download asks for its destination; while empty, the
// desktop's chooser is used.
SaveChooser save_chooser;

// The navigations asked about last, with whether the user's gesture started them: a download that
// starts after one of them is the user's only when its navigation was.
constexpr std::size_t kRememberedNavigations = 32;

// What the signal handlers of one view share. They receive it as a plain pointer; the view owns it
// and deletes it.
struct Downloads {
  WebKitWebView* view = nullptr;
  GtkWindow* parent = nullptr;
  std::deque<std::pair<std::string, bool>> navigations;
  // Responses of the main frame's document turned into downloads here, by address, until they start.
  std::multiset<std::string> approved;

  // Searches from the newest entry, so when an address was visited repeatedly the latest gesture
  // counts. nullopt means the address was not seen or has dropped out of the remembered 32;
  // callers treat that as no gesture.
  std::optional<bool> gesture_of(const std::string& address) const {
    for (auto it = navigations.rbegin(); it != navigations.rend(); ++it) {
      if (it->first == address) return it->second;
    }
    return std::nullopt;
  }
};

// One running download's files.
struct Transfer {
  // Empty until the user has chosen a file. The failure and finish handlers take an empty path to
  // mean that there is nothing to delete or move.
  std::filesystem::path temporary;
  std::filesystem::path final_path;
  bool replace = false;
  // Set by on_failed and read by on_finished, because WebKit emits "finished" after "failed" as
  // well.
  bool failed = false;
};

std::string uri_of(WebKitURIRequest* request) {
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// True only for a Content-Disposition that parses and whose type is "attachment" in any letter
// case. A missing response, missing headers or "inline" leave the decision to the MIME type.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (headers == nullptr) return false;
  g_autofree char* disposition = nullptr;
  const bool parsed = soup_message_headers_get_content_disposition(headers, &disposition, nullptr);
  return parsed && disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// TRUE means the decision was answered here, FALSE passes it on to the next handler. Emission
// stops at the first TRUE, so a handler connected earlier that answers navigations would keep them
// from being recorded, and their downloads would then count as not asked for.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& state = *static_cast<Downloads*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    state.navigations.emplace_back(uri_of(webkit_navigation_action_get_request(action)),
                                   webkit_navigation_action_is_user_gesture(action));
    if (state.navigations.size() > kRememberedNavigations) state.navigations.pop_front();
    return FALSE;  // only watched here; the navigation decisions answer it
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response) &&
      !is_attachment(webkit_response_policy_decision_get_response(response))) {
    return FALSE;
  }
  // The engine would download this document.
  const std::string address = uri_of(webkit_response_policy_decision_get_request(response));
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    core::diag("a download from a frame was refused");
    webkit_policy_decision_ignore(decision);
  } else if (!state.gesture_of(address).value_or(false)) {
    core::diag("a download the user did not ask for was refused");
    webkit_policy_decision_ignore(decision);
  } else {
    // Recorded before the decision is answered, so that the entry is there when "download-started"
    // arrives. As a multiset it holds two entries for two pending downloads of one address.
    state.approved.insert(address);
    webkit_policy_decision_download(decision);
  }
  return TRUE;
}

// Falls back to the home directory when no download folder is configured or the configured one is
// not an existing directory.
std::filesystem::path default_folder() {
  const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

void ask_with_file_chooser(GtkWindow* parent, const SaveQuestion& question,
                           std::function<void(std::optional<std::filesystem::path>)> answer) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(_("Save File"), parent, GTK_FILE_CHOOSER_ACTION_SAVE, g_dgettext("gtk30", "_Save"),
                                  g_dgettext("gtk30", "_Cancel"));
  // The chooser itself asks before the user picks a file that exists.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), question.folder.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), question.suggested_name.c_str());
  // A C signal handler carries a single pointer, so the callback moves to the heap. The response
  // handler takes it back into a unique_ptr, which frees it after the call.
  auto* pending = new std::function<void(std::optional<std::filesystem::path>)>(std::move(answer));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::filesystem::path>)>> done(
                         static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data));
                     std::optional<std::filesystem::path> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       g_autofree gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (file != nullptr) chosen = std::filesystem::path(file);
                     }
                     // Drops the reference gtk_file_chooser_native_new returned. The file name has
                     // been copied into `chosen` by now, so nothing below needs the dialog.
                     g_object_unref(dialog);
                     (*done)(std::move(chosen));
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Valid only for downloads that on_download_started let through: it dereferences the attached
// Transfer without a check.
Transfer& transfer_of(WebKitDownload* download) {
  return *static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), "tovek-transfer"));
}

// Offers a free name and returns while the question is still open. `question` is a local here, so
// a chooser that answers later must copy what it needs from it.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto& state = *static_cast<Downloads*>(data);
  SaveQuestion question;
  question.folder = default_folder();
  question.suggested_name =
      free_download_path(question.folder, clean_download_name(suggested != nullptr ? suggested : ""))
          .filename()
          .string();
  // Keeps the download alive until the answer, which may come much later. The answer releases this
  // reference, so a chooser must call it exactly once, also when the user cancels.
  g_object_ref(download);
  auto answer = [download](std::optional<std::filesystem::path> chosen) {
    if (!chosen || chosen->filename().empty()) {
      // `temporary` is still empty on this path, so the handlers that follow the cancellation
      // touch no file.
      webkit_download_cancel(download);
    } else {
      Transfer& transfer = transfer_of(download);
      std::error_code error;
      // The chooser asked before it let the user pick a file that exists.
      transfer.replace = std::filesystem::exists(*chosen, error);
      // The engine is given only the temporary path; the chosen one waits here for on_finished.
      transfer.final_path = *chosen;
      transfer.temporary = temporary_download_path(*chosen);
      webkit_download_set_allow_overwrite(download, FALSE);
      webkit_download_set_destination(download, transfer.temporary.c_str());
    }
    g_object_unref(download);
  };
  if (save_chooser) {
    save_chooser(state.parent, question, std::move(answer));
  } else {
    ask_with_file_chooser(state.parent, question, std::move(answer));
  }
  return TRUE;  // the destination is set once the user has answered
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  // Also called by on_finished for a transfer that was cut short, with no error object.
  Transfer& transfer = transfer_of(download);
  transfer.failed = true;
  // Only the download's own file goes; the chosen one was never touched.
  if (!transfer.temporary.empty()) {
    std::error_code error;
    std::filesystem::remove(transfer.temporary, error);
  }
}

// The engine may end a transfer cut short by the connection as finished; a file shorter than its
// announced length is no download to put in place.
bool is_complete(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 announced = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  // An announced length of 0 means that none is known, so the download passes. With 1000 bytes
  // announced, 600 received is incomplete and 1000 is complete.
  return announced == 0 || webkit_download_get_received_data_length(download) >= announced;
}

// The last signal of a download, after success and failure alike. A short transfer is first turned
// into a failure, which makes the second condition skip the move.
void on_finished(WebKitDownload* download, gpointer) {
  Transfer& transfer = transfer_of(download);
  if (!transfer.failed && !transfer.temporary.empty() && !is_complete(download)) {
    core::diag("a download ended before its end and was not saved");
    on_failed(download, nullptr, nullptr);
  }
  if (!transfer.failed && !transfer.temporary.empty()) {
    // Captures a copy of the Transfer, since the original is deleted with the download, possibly
    // before the thread runs. The renaming, up to a thousand tries, stays off the UI thread.
    std::thread([transfer] {
      if (auto placed = place_download(transfer.temporary, transfer.final_path, transfer.replace); !placed) {
        core::diag("a download could not be saved: {}", {placed.error()});
        std::error_code error;
        std::filesystem::remove(transfer.temporary, error);
      }
    }).detach();
  }
  // Balances the reference taken in on_download_started. It must come last, as `transfer` points
  // into data the download owns.
  g_object_unref(download);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& state = *static_cast<Downloads*>(data);
  const std::string address = uri_of(webkit_download_get_request(download));
  bool allowed = false;
  if (auto approved = state.approved.find(address); approved != state.approved.end()) {
    // Erases by iterator, which removes this one entry; erasing by value would also drop the
    // approval of another pending download of the same address.
    state.approved.erase(approved);
    allowed = true;
  } else {
    // No response decision came first, so this is a direct request. It must come from this view
    // and pass the gesture and origin test; an unremembered address counts as no gesture.
    const gchar* document = webkit_web_view_get_uri(state.view);
    allowed = webkit_download_get_web_view(download) == state.view &&
              is_download_of_the_document(state.gesture_of(address).value_or(false), address,
                                          document != nullptr ? document : "");
    if (!allowed) core::diag("a download the window's page did not ask for was refused");
  }
  if (!allowed) {
    // Returns before any handler is connected, so a refused download asks nothing and has no
    // Transfer.
    webkit_download_cancel(download);
    return;
  }
  g_object_ref(download);
  // Attached before the handlers are connected, because they all rely on finding it.
  g_object_set_data_full(G_OBJECT(download), "tovek-transfer", new Transfer,
                         [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void set_save_chooser(SaveChooser chooser) { save_chooser = std::move(chooser); }

bool is_download_of_the_document(bool user_gesture, std::string_view address, std::string_view document) {
  if (!user_gesture) return false;
  auto target = url::parse(address);
  if (!target) return false;
  // Decided before the document is parsed, as a data: address has no origin to compare.
  if (target->scheme() == "data") return true;
  auto shown = url::parse(document);
  if (!shown) return false;
  const url::Origin origin = target->origin();  // a blob: address has the origin it was made in
  // An opaque origin is refused outright, even if the document's own origin is opaque too.
  return !origin.opaque && origin.same_origin(shown->origin());
}

void decide_downloads(WebKitWebView* view, WebKitWebContext* context, GtkWindow* parent) {
  auto* state = new Downloads;
  state->view = view;
  state->parent = parent;
  // Ties the state's lifetime to the view, which deletes it when it is destroyed or the key is set
  // again.
  g_object_set_data_full(G_OBJECT(view), "tovek-downloads", state,
                         [](gpointer data) { delete static_cast<Downloads*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), state);
}

}  // namespace tovek::shell
