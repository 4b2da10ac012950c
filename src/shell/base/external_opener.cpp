#include "shell/base/external_opener.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <utility>

#include "core/diagnostics.h"
#include "shell/base/serial_worker.h"
#include "shell/base/shell.h"
#include "shell/base/ui_thread.h"
#include "url/url.h"

namespace tovek::shell {
namespace {

// The dialog on screen, if any: a second failure updates it instead of stacking another.
GtkWidget* open_dialog = nullptr;
OpenerDialogParent dialog_parent;
// The link it shows.
std::string dialog_url;

void forget_dialog(GtkWidget*, gpointer) { open_dialog = nullptr; }

void on_response(GtkDialog* dialog, gint response, gpointer) {
  if (response == kCopyLinkResponse) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), dialog_url.c_str(),
                           static_cast<gint>(dialog_url.size()));
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void make_labels_selectable(GtkWidget* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
  }
}

void open_now(std::string text) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return;
  core::diag("could not open {}: {}", {url_for_diagnostics(text), error != nullptr ? error->message : "no handler"});
  auto* pending = new std::string(std::move(text));
  invoke_on_ui_thread(
      [](gpointer data) -> gboolean {
        show_opener_failure(*static_cast<std::string*>(data));
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<std::string*>(data); });
}

// The one thread that hands URLs to the desktop, in order. Asking for the default handler and starting
// it can take a while (the desktop's mime database, a new process); one thread keeps that away from the
// UI thread without a thread per URL. Never destroyed: the process ends with it.
SerialWorker& opener_worker() {
  static auto* worker = new SerialWorker(16);
  return *worker;
}

}  // namespace

std::string url_for_diagnostics(std::string_view url_text) {
  auto parsed = url::parse(url_text);
  if (!parsed) {
    const auto cut = url_text.find_first_of("?#");
    return std::string(url_text.substr(0, cut));
  }
  parsed->set_query(std::nullopt);
  parsed->set_fragment(std::nullopt);
  return parsed->href();
}

void show_opener_failure(const std::string& url_text) {
  if (open_dialog == nullptr) {
    GtkWindow* parent = dialog_parent ? dialog_parent() : nullptr;
    open_dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                         "%s", _(kOpenerFailedTitle.data()));
    gtk_dialog_add_button(GTK_DIALOG(open_dialog), _(kCopyLinkLabel.data()), kCopyLinkResponse);
    // GTK's own "Close", in GTK's translation.
    gtk_dialog_add_button(GTK_DIALOG(open_dialog), g_dgettext("gtk30", "_Close"), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(open_dialog), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(open_dialog), std::string(kWindowTitle).c_str());
    // A message dialog names itself after its kind ("Error"); it is Tovek's, as its title says.
    atk_object_set_name(gtk_widget_get_accessible(open_dialog), std::string(kWindowTitle).c_str());
    g_signal_connect(open_dialog, "response", G_CALLBACK(on_response), nullptr);
    g_signal_connect(open_dialog, "destroy", G_CALLBACK(forget_dialog), nullptr);
  }
  dialog_url = url_text;
  // Plain text, never markup: the URL comes from a page.
  g_object_set(open_dialog, "secondary-text", url_text.c_str(), "secondary-use-markup", FALSE, nullptr);
  make_labels_selectable(open_dialog);
  gtk_window_present(GTK_WINDOW(open_dialog));
}

void open_with_system_opener(std::string url_text) {
  if (!opener_worker().post([text = url_text]() mutable { open_now(std::move(text)); })) {
    core::diag("could not open {}: {}", {url_for_diagnostics(url_text), "busy"});
  }
}

void open_external(std::string url_text) { open_with_system_opener(std::move(url_text)); }

void set_opener_dialog_parent(OpenerDialogParent parent) { dialog_parent = std::move(parent); }

}  // namespace tovek::shell
