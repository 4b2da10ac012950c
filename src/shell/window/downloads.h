// Downloads: nothing is written to the user's folders without the user. A download the main frame's
// document starts with the user's gesture asks where to save through the desktop's file chooser (a
// portal where there is one), offering a name that replaces nothing, and is written to a temporary
// file that takes its place once complete. A download started by a frame, or without the user, is
// refused; a failed or cancelled download deletes only its own temporary file.
//
// The engine names the frame of a download that arrives as a response (the response decision says
// whether it is the main frame's document). A download the page asks for directly (a link with a
// download attribute) comes with no frame: it is taken as the main frame's only when its address
// belongs to the origin of the window's document (a frame of another origin can make only its own
// blob: and http addresses downloadable), and a data: address, which any frame can make, only with the
// user's gesture like every other.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovek::shell {

// What the user is asked: a name that is free in `folder`.
struct SaveQuestion {
  std::string suggested_name;
  std::filesystem::path folder;
};

// Asks where to save; answers with the chosen file, or nothing when the user cancelled. The answer may
// come later, on the UI thread.
using SaveChooser = std::function<void(GtkWindow* parent, const SaveQuestion& question,
                                       std::function<void(std::optional<std::filesystem::path>)> answer)>;

// Test seam: replaces the desktop's file chooser; empty brings it back. UI thread.
void set_save_chooser(SaveChooser chooser);

// Decides the downloads of `view` on `context` (the window's own), asking over `parent`. UI thread,
// before the first load; `parent` outlives the view.
void decide_downloads(WebKitWebView* view, WebKitWebContext* context, GtkWindow* parent);

// Whether a navigation's gesture and address, seen before its download started, let a download of
// `address` go on from a window showing `document`: the user's gesture, and an address of the
// document's origin (blob: by the origin it was made in) or a data: address.
bool is_download_of_the_document(bool user_gesture, std::string_view address, std::string_view document);

}  // namespace tovek::shell
