// Handing a URL to the desktop's default handler (the system browser for web links, the mail or phone
// handler for "mailto:" and "tel:"), and telling the user when that fails.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/translation.h"

namespace tovek::shell {

inline constexpr std::string_view kOpenerFailedTitle = N_("Tovek could not open your web browser");
// The dialog's button that puts the link on the clipboard, for the user to paste into a browser.
inline constexpr std::string_view kCopyLinkLabel = N_("Copy link");
inline constexpr int kCopyLinkResponse = 1;

// `url_text` as a diagnostic line may name it: without its query and fragment, which can carry what is
// meant for the browser alone (the sign-in's challenge, tokens of outside links).
std::string url_for_diagnostics(std::string_view url_text);

// Queues `url_text` for the opener's one thread and returns at once; a full queue drops it with the
// line "could not open <url>: busy". On failure: the line
// "could not open <url>: <error>" and, on the UI thread, a dialog over the window saying so with the
// URL as text the user can copy. Callable from any thread.
void open_with_system_opener(std::string url_text);

// The same, under the name the window's decisions give it.
void open_external(std::string url_text);

// The window the failure dialog stands over, asked each time a dialog is made; null (or none set): the
// dialog stands alone. The window sets it when it is built. UI thread.
using OpenerDialogParent = std::function<GtkWindow*()>;
void set_opener_dialog_parent(OpenerDialogParent parent);

// The dialog alone, on the UI thread: one at a time, the latest failure's URL in it, named "Tovek" for
// assistive technologies as on screen. Its "Copy link" puts that URL on the clipboard and closes it.
void show_opener_failure(const std::string& url_text);

}  // namespace tovek::shell
