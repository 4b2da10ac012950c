#include "shell/tray/activity_window.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/diagnostics.h"
#include "core/translation.h"
#include "device/activity/activity_table.h"
#include "shell/base/ui_thread.h"

namespace tovek::shell {
namespace {

constexpr std::size_t kRecentLines = 50;

ActivityWindow*& open_window() {
  static ActivityWindow* window = nullptr;
  return window;
}

std::string local_clock_text(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  g_autoptr(GDateTime) time = g_date_time_new_from_unix_local(seconds);
  if (time == nullptr) return "?";
  g_autofree gchar* text = g_date_time_format(time, "%H:%M:%S");
  return text != nullptr ? text : "?";
}

// Control characters of a command (a line break, an escape) shown as spaces: the label is one line.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
  }
  return text;
}

void set_accessible_name(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name.c_str());
}

GtkWidget* heading(const char* text) {
  GtkWidget* label = gtk_label_new(nullptr);
  g_autofree gchar* markup = g_markup_printf_escaped("<b>%s</b>", text);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return label;
}

GtkWidget* plain_row(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  gtk_widget_set_margin_start(label, 6);
  gtk_widget_set_margin_end(label, 6);
  gtk_widget_set_margin_top(label, 4);
  gtk_widget_set_margin_bottom(label, 4);
  return label;
}

// A list of requests under its heading in `box`, read by its accessible name, showing `placeholder` while
// empty.
GtkWidget* request_list(GtkWidget* box, const char* title, const char* name, const char* placeholder) {
  gtk_box_pack_start(GTK_BOX(box), heading(title), FALSE, FALSE, 0);
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  set_accessible_name(list, name);
  GtkWidget* empty = plain_row(placeholder);
  gtk_widget_show(empty);
  gtk_list_box_set_placeholder(GTK_LIST_BOX(list), empty);
  return list;
}

void clear(GtkWidget* list) {
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(list));
  for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
}

}  // namespace

ActivityWindow* ActivityWindow::find() { return open_window(); }

void ActivityWindow::open(const ActivitySources& sources) {
  ActivityWindow*& window = open_window();
  if (window == nullptr) {
    window = new ActivityWindow();
    window->sources_ = sources;
    window->build();
  }
  window->show_running();
  window->read_record();
  gtk_window_present(window->window_);
}

void ActivityWindow::refresh_if_open() {
  if (ActivityWindow* window = open_window()) {
    window->show_running();
    window->read_record();
  }
}

void ActivityWindow::build() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, _(kActivityWindowTitle));
  gtk_window_set_default_size(window_, 640, 460);
  gtk_window_set_role(window_, "activity");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);

  running_list_ = request_list(box, _("Running now"), _("Running now"),
                               _("Nothing from your Tovek account runs on this computer now."));
  GtkWidget* running_frame = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(running_frame), running_list_);
  gtk_box_pack_start(GTK_BOX(box), running_frame, FALSE, FALSE, 0);

  recent_list_ =
      request_list(box, _("Recent requests, newest first"), _("Recent requests"), _("No requests recorded yet."));
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroller), recent_list_);
  GtkWidget* recent_frame = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(recent_frame), scroller);
  gtk_box_pack_start(GTK_BOX(box), recent_frame, TRUE, TRUE, 0);

  gtk_container_add(GTK_CONTAINER(window_), box);
  g_signal_connect(window_, "destroy", G_CALLBACK(&ActivityWindow::on_destroyed), this);
  gtk_widget_show_all(box);
}

void ActivityWindow::on_destroyed(GtkWidget*, gpointer self) {
  auto* window = static_cast<ActivityWindow*>(self);
  if (open_window() == window) open_window() = nullptr;
  delete window;
}

void ActivityWindow::show_running() {
  clear(running_list_);
  if (!sources_.running) return;
  const std::vector<device::activity::RunningRequest> running = sources_.running();
  std::erase_if(stopping_, [&](const std::string& id) {
    return std::none_of(running.begin(), running.end(), [&](const auto& r) { return r.id == id; });
  });
  for (const device::activity::RunningRequest& request : running) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    const std::string what = one_line(request.what.empty() ? std::string(_("(nothing given)")) : request.what);
    // TRANSLATORS: {} is the time of day the request started (HH:MM:SS).
    const std::string text =
        one_line(request.op) + ": " + what + "   " + core::fill(_("since {}"), {local_clock_text(request.since)});
    GtkWidget* label = plain_row(text);
    gtk_widget_set_tooltip_text(label, text.c_str());
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    const bool stopping = stopping_.contains(request.id);
    GtkWidget* stop = gtk_button_new_with_label(stopping ? _("Stopping\u2026") : _("Stop"));
    gtk_widget_set_sensitive(stop, !stopping);
    // TRANSLATORS: the Stop button's name for screen readers; {} is the command or path it stops.
    set_accessible_name(stop, core::fill(_("Stop {}"), {what}));
    gtk_widget_set_valign(stop, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_end(stop, 6);
    g_object_set_data_full(G_OBJECT(stop), "tovek-request-id", g_strdup(request.id.c_str()), g_free);
    g_signal_connect(stop, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                       auto* window = static_cast<ActivityWindow*>(self);
                       const auto* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(button), "tovek-request-id"));
                       // Pressed once: the request is stopping; its row goes when it has ended.
                       gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
                       gtk_button_set_label(button, _("Stopping\u2026"));
                       if (id == nullptr) return;
                       window->stopping_.insert(id);
                       if (window->sources_.stop) window->sources_.stop(id);
                     }),
                     this);
    gtk_box_pack_end(GTK_BOX(row), stop, FALSE, FALSE, 0);
    gtk_widget_show_all(row);
    gtk_list_box_insert(GTK_LIST_BOX(running_list_), row, -1);
  }
}

void ActivityWindow::read_record() {
  if (sources_.record_folder.empty()) return;
  if (read_state_->in_flight) {
    read_state_->again = true;
    return;
  }
  read_state_->in_flight = true;
  struct Read {
    std::weak_ptr<ReadState> state;
    std::vector<std::string> rows;
  };
  // The files are read on a thread of their own: the UI never waits on the disk.
  std::thread([folder = sources_.record_folder, settle = sources_.settle_record, read = new Read{read_state_, {}}] {
    if (settle) settle();
    auto lines = device::activity::read_last_lines(folder, kRecentLines);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const device::activity::RowCells cells = device::activity::row_cells(*it);
      std::string row = cells.time + "   " + cells.op + "   " + cells.result;
      if (!cells.what.empty()) row += "   " + cells.what;
      read->rows.push_back(std::move(row));
    }
    invoke_on_ui_thread(
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Read*>(data);
          std::shared_ptr<ReadState> state = r->state.lock();
          ActivityWindow* window = open_window();
          if (!state || window == nullptr || window->read_state_ != state) return G_SOURCE_REMOVE;
          state->in_flight = false;
          window->show_record(std::move(r->rows));
          if (std::exchange(state->again, false)) window->read_record();
          return G_SOURCE_REMOVE;
        },
        read, [](gpointer data) { delete static_cast<Read*>(data); });
  }).detach();
}

void ActivityWindow::show_record(std::vector<std::string> rows) {
  clear(recent_list_);
  for (const std::string& text : rows) {
    GtkWidget* label = plain_row(text);
    gtk_widget_show(label);
    gtk_list_box_insert(GTK_LIST_BOX(recent_list_), label, -1);
  }
}

}  // namespace tovek::shell
