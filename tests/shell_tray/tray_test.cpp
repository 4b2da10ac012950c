// The tray against a small notification-area host on the test's own session bus: the item registers,
// its menu is read and chosen over the menu's D-Bus interface, as a desktop panel would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics.h"
#include "shell/tray/tray.h"
#include "shell/tray/window_toggle.h"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>

namespace tovek::shell {
namespace {

// Runs the default main context until `done` holds; false when it does not within the bound (the
// bound only keeps a broken run from hanging, nothing is timed).
bool pump_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    bool woke = false;
    const guint wake = g_timeout_add(
        50,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &woke);
    g_main_context_iteration(nullptr, TRUE);
    if (!woke) g_source_remove(wake);
  }
  return true;
}

std::string helper_path() {
  const char* path = std::getenv("TOVEK_SNI_HELPER");
  return path ? path : "sni.py";
}

// Runs a program and returns its standard output; nothing when it failed.
std::optional<std::string> run_program(const std::vector<std::string>& all) {
  std::vector<const char*> cargv;
  for (const auto& a : all) cargv.push_back(a.c_str());
  cargv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* proc = g_subprocess_newv(cargv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!proc) {
    g_clear_error(&error);
    return std::nullopt;
  }
  struct Result {
    bool done = false;
    std::string out;
  } result;
  g_subprocess_communicate_utf8_async(
      proc, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        char* out = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &out, nullptr, nullptr) && out) {
          r->out = out;
        }
        g_free(out);
        r->done = true;
      },
      &result);
  pump_until([&] { return result.done; });
  const bool ok = g_subprocess_get_if_exited(proc) && g_subprocess_get_exit_status(proc) == 0;
  g_object_unref(proc);
  if (!ok) return std::nullopt;
  return result.out;
}

// Runs the helper with arguments and returns its standard output; empty on failure.
std::string run_helper(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/usr/bin/python3", helper_path()};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all).value_or("");
}

// The tray's GTK popup menu when one is open on screen: the visible popup window holding a menu.
GtkMenu* open_popup_menu() {
  GtkMenu* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (gtk_widget_get_mapped(GTK_WIDGET(w->data)) && child != nullptr && GTK_IS_MENU(child)) found = GTK_MENU(child);
  }
  g_list_free(windows);
  return found;
}

std::vector<std::string> labels_of(GtkMenu* menu) {
  std::vector<std::string> labels;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = items; i != nullptr; i = i->next)
    labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
  g_list_free(items);
  return labels;
}

bool iconified(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

struct MenuEntry {
  std::string label;
  std::string toggle_type;
  int64_t toggle_state = -1;
  bool enabled = true;
  bool visible = true;
  bool has_shortcut = false;
};

std::vector<MenuEntry> menu_of(const std::string& bus, const std::string& menu_path) {
  std::vector<MenuEntry> entries;
  const std::string text = run_helper({"layout", bus, menu_path});
  if (text.empty()) return entries;
  const boost::json::value parsed = boost::json::parse(text);
  for (const auto& v : parsed.as_array()) {
    const auto& o = v.as_object();
    MenuEntry e;
    e.label = std::string(o.at("label").as_string());
    e.toggle_type = std::string(o.at("toggle-type").as_string());
    e.toggle_state = o.at("toggle-state").to_number<int64_t>();
    e.enabled = o.at("enabled").as_bool();
    e.visible = o.at("visible").as_bool();
    e.has_shortcut = !o.at("shortcut").as_array().empty();
    entries.push_back(e);
  }
  return entries;
}

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  // Ends the host and waits for its output's end, so that no read is left to call back later.
  void stop_host() {
    if (host_) {
      g_subprocess_force_exit(host_);
      g_subprocess_wait(host_, nullptr, nullptr);
      EXPECT_TRUE(pump_until([&] { return !reading_; }));
      g_object_unref(host_);
    }
    if (host_out_) g_object_unref(host_out_);
    host_out_ = nullptr;
    host_ = nullptr;
    lines_.clear();
  }

  void start_host() {
    const std::string helper = helper_path();
    const char* argv[] = {"/usr/bin/python3", helper.c_str(), "watch", nullptr};
    GError* error = nullptr;
    host_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    ASSERT_NE(host_, nullptr) << (error ? error->message : "");
    host_out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(host_));
    read_next_line();
    ASSERT_TRUE(pump_until([&] { return !lines_.empty(); }));
    ASSERT_EQ(lines_.front(), "ready");
    lines_.erase(lines_.begin());
  }

  void read_next_line() {
    reading_ = true;
    g_data_input_stream_read_line_async(
        host_out_, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<TrayTest*>(data);
          gsize length = 0;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res, &length, nullptr);
          if (line == nullptr) {
            self->reading_ = false;
            return;
          }
          self->lines_.emplace_back(line, length);
          g_free(line);
          self->read_next_line();
        },
        this);
  }

  // Waits for the item to register; fills bus_ and menu_path_.
  void await_registration() {
    ASSERT_TRUE(pump_until([&] { return !lines_.empty(); })) << "the item never registered";
    const std::string line = lines_.front();
    lines_.erase(lines_.begin());
    ASSERT_EQ(line.rfind("registered ", 0), 0u) << line;
    const auto space = line.find(' ', 11);
    bus_ = line.substr(11, space - 11);
    item_path_ = line.substr(space + 1);
    const std::string props = run_helper({"props", bus_, item_path_});
    ASSERT_FALSE(props.empty());
    props_ = boost::json::parse(props).as_object();
    menu_path_ = std::string(props_.at("Menu").as_string());
  }

  void click(const std::string& label) { ASSERT_EQ(run_helper({"click", bus_, menu_path_, label}), "ok\n"); }

  void TearDown() override {
    tray_.reset();
    stop_host();
    core::set_diagnostics_sink({});
  }

  GSubprocess* host_ = nullptr;
  GDataInputStream* host_out_ = nullptr;
  bool reading_ = false;
  std::vector<std::string> lines_;
  std::string bus_, item_path_, menu_path_;
  boost::json::object props_;
  std::shared_ptr<Tray> tray_;
};

TEST_F(TrayTest, RegistersWithItsMenuAndThePauseItemFollowsTheFlag) {
  start_host();
  // The pause runs on the tray's worker thread: the fake device guards what it shares with the test.
  std::mutex mutex;
  bool paused = true;  // stored as paused at start: the mark starts set
  std::vector<bool> set_calls;
  std::optional<std::string> next_failure;
  std::vector<std::string> lines;
  auto calls = [&] {
    std::lock_guard lock(mutex);
    return set_calls.size();
  };
  int shown = 0, quits = 0;
  core::set_diagnostics_sink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });

  TrayOptions options;
  options.show = [&] { ++shown; };
  options.quit = [&] { ++quits; };
  options.pause = TrayPauseControl{[&] {
                                     std::lock_guard lock(mutex);
                                     return paused;
                                   },
                                   [&](bool value) -> std::optional<std::string> {
                                     std::lock_guard lock(mutex);
                                     set_calls.push_back(value);
                                     paused = value;  // in force in memory even when it cannot be stored
                                     return std::exchange(next_failure, std::nullopt);
                                   }};
  auto built = Tray::build(std::move(options));
  ASSERT_TRUE(built) << built.error();
  tray_ = *built;
  await_registration();

  EXPECT_EQ(props_.at("Id").as_string(), "tovek");
  EXPECT_EQ(props_.at("Title").as_string(), "Tovek");
  EXPECT_EQ(props_.at("Status").as_string(), "Active");
  EXPECT_EQ(props_.at("Category").as_string(), "ApplicationStatus");
  EXPECT_EQ(props_.at("ToolTip"), boost::json::parse(R"(["", [], "Tovek", ""])"));
  EXPECT_FALSE(props_.at("ItemIsMenu").as_bool());
  EXPECT_EQ(props_.at("IconName").as_string(), "");  // no icon given, none shown
  EXPECT_TRUE(props_.at("IconPixmap").as_array().empty());

  std::vector<MenuEntry> menu = menu_of(bus_, menu_path_);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Show Tovek");
  EXPECT_EQ(menu[1].label, "Pause Tovek on this computer");
  EXPECT_EQ(menu[2].label, "Quit");
  EXPECT_EQ(menu[0].toggle_type, "");
  EXPECT_EQ(menu[1].toggle_type, "checkmark");
  EXPECT_EQ(menu[1].toggle_state, 1);
  for (const MenuEntry& e : menu) {
    EXPECT_TRUE(e.enabled && e.visible) << e.label;
    EXPECT_FALSE(e.has_shortcut) << e.label;
  }

  // Choosing the item flips the stored flag, and the mark shows it; twice returns to the start.
  click("Pause Tovek on this computer");
  ASSERT_TRUE(pump_until([&] { return calls() == 1; }));
  EXPECT_FALSE(set_calls[0]);
  ASSERT_TRUE(pump_until([&] { return menu_of(bus_, menu_path_)[1].toggle_state == 0; }));
  click("Pause Tovek on this computer");
  ASSERT_TRUE(pump_until([&] { return calls() == 2; }));
  EXPECT_TRUE(set_calls[1]);
  ASSERT_TRUE(pump_until([&] { return menu_of(bus_, menu_path_)[1].toggle_state == 1; }));
  EXPECT_TRUE(lines.empty());

  // A pause that cannot be stored is still in force; the mark shows the flag and the failure is said.
  {
    std::lock_guard lock(mutex);
    next_failure = "store_failed";
  }
  click("Pause Tovek on this computer");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mutex);
    return !lines.empty();
  }));
  ASSERT_TRUE(pump_until([&] { return menu_of(bus_, menu_path_)[1].toggle_state == 0; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(paused);
    EXPECT_EQ(lines, std::vector<std::string>{"could not store the pause: store_failed"});
  }

  // A change made elsewhere (the page, on another thread) moves the mark without counting as a choice.
  std::thread([setter = tray_->pause_mark_setter()] { setter(true); }).join();
  ASSERT_TRUE(pump_until([&] { return menu_of(bus_, menu_path_)[1].toggle_state == 1; }));
  EXPECT_EQ(calls(), 3u);

  click("Show Tovek");
  ASSERT_TRUE(pump_until([&] { return shown == 1; }));
  click("Quit");
  ASSERT_TRUE(pump_until([&] { return quits == 1; }));
  EXPECT_EQ(calls(), 3u);
  tray_.reset();  // its worker and callbacks use this test's locals
  core::set_diagnostics_sink({});
}

TEST_F(TrayTest, TheItemsAfterTheFirstThreeAndTheAgentsStateOnTheIcon) {
  start_host();
  std::mutex mutex;
  bool login_on = false;
  std::vector<bool> login_calls;
  int pause_calls = 0, activity_opened = 0;
  TrayOptions options;
  options.pause = TrayPauseControl{[] { return false; },
                                   [&](bool) -> std::optional<std::string> {
                                     std::lock_guard lock(mutex);
                                     ++pause_calls;
                                     return std::nullopt;
                                   }};
  options.open_activity = [&] { ++activity_opened; };
  options.login_start = TrayLoginStart{[&] {
                                         std::lock_guard lock(mutex);
                                         return login_on;
                                       },
                                       [&](bool on) -> std::optional<std::string> {
                                         std::lock_guard lock(mutex);
                                         login_calls.push_back(on);
                                         login_on = on;
                                         return std::nullopt;
                                       }};
  auto built = Tray::build(std::move(options));
  ASSERT_TRUE(built) << built.error();
  tray_ = *built;
  await_registration();

  std::vector<MenuEntry> menu = menu_of(bus_, menu_path_);
  ASSERT_EQ(menu.size(), 5u);
  const std::vector<std::string> labels = {"Show Tovek", "Pause Tovek on this computer", "Quit", "Activity\u2026",
                                           "Start Tovek at login"};
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(menu[i].label, labels[i]);
  EXPECT_EQ(menu[4].toggle_type, "checkmark");
  EXPECT_EQ(menu[4].toggle_state, 0);  // off until the user turns it on

  click("Activity\u2026");
  ASSERT_TRUE(pump_until([&] { return activity_opened == 1; }));
  click("Start Tovek at login");
  ASSERT_TRUE(pump_until([&] { return menu_of(bus_, menu_path_)[4].toggle_state == 1; }));
  click("Start Tovek at login");
  ASSERT_TRUE(pump_until([&] { return menu_of(bus_, menu_path_)[4].toggle_state == 0; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(login_calls, (std::vector<bool>{true, false}));
  }

  // An insensitive pause item shows as such, and a click on it is not taken.
  tray_->set_pause_enabled(false);
  ASSERT_TRUE(pump_until([&] { return !menu_of(bus_, menu_path_)[1].enabled; }));
  click("Pause Tovek on this computer");
  tray_->set_pause_enabled(true);
  ASSERT_TRUE(pump_until([&] { return menu_of(bus_, menu_path_)[1].enabled; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(pause_calls, 0);
  }

  // The state reaches the tooltip's text and the overlay, as hosts read them.
  tray_->set_status(tray_status_view(AgentFacts{true, false, true, false, {"sleep 3"}}));
  const std::string props = run_helper({"props", bus_, item_path_});
  const auto now = boost::json::parse(props).as_object();
  EXPECT_EQ(now.at("ToolTip"), boost::json::parse(R"(["", [], "Tovek", "running: sleep 3"])"));
  EXPECT_EQ(now.at("OverlayIconName").as_string(), "media-playback-start");
  EXPECT_EQ(now.at("OverlayIconPixmap").as_array().size(), 5u);
  tray_.reset();
}

// Hosts redraw the icon on each NewOverlayIcon; while requests come and go only the words change, and the
// overlay is not sent again for them.
TEST_F(TrayTest, TheOverlayIsAnnouncedOnlyWhenItChanges) {
  start_host();
  auto built = Tray::build(TrayOptions{});
  ASSERT_TRUE(built) << built.error();
  tray_ = *built;
  await_registration();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  std::vector<std::string> told;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(member);
      },
      &told, nullptr);

  tray_->set_status(tray_status_view(AgentFacts{true, false, true, false, {"sleep 3"}}));
  tray_->set_status(tray_status_view(AgentFacts{true, false, true, false, {"sleep 3", "echo hi"}}));
  tray_->set_status(tray_status_view(AgentFacts{true, false, true, false, {}}));
  // Signals arrive in the order sent: the first five show whether an unchanged overlay was sent again.
  EXPECT_TRUE(pump_until([&] { return told.size() >= 5; }));
  EXPECT_EQ(told,
            (std::vector<std::string>{"NewToolTip", "NewOverlayIcon", "NewToolTip", "NewToolTip", "NewOverlayIcon"}));
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_object_unref(bus);
}

TEST_F(TrayTest, WithoutTheDeviceAgentTheMenuHasShowAndQuitOnly) {
  start_host();
  auto built = Tray::build(TrayOptions{});
  ASSERT_TRUE(built) << built.error();
  tray_ = *built;
  EXPECT_FALSE(tray_->has_pause_item());
  await_registration();
  const std::vector<MenuEntry> menu = menu_of(bus_, menu_path_);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, "Show Tovek");
  EXPECT_EQ(menu[1].label, "Quit");
  tray_->set_pause_mark(true);  // nothing to mark, nothing breaks
}

TEST_F(TrayTest, APrimaryClickTogglesTheWindowAndTheContextClickOpensTheMenu) {
  start_host();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_widget_show(window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));

  // Pixels given as R, G, B, A leave as A, R, G, B, the order hosts read.
  GdkPixbuf* logo = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 96, 96);
  gdk_pixbuf_fill(logo, 0x11223344);
  TrayOptions options;
  options.icon_name = "tovek-test-icon";
  options.icon_pixmaps = icon_pixmaps_of(logo);
  g_object_unref(logo);
  ASSERT_FALSE(options.icon_pixmaps.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(options.icon_pixmaps[0].argb.begin(), options.icon_pixmaps[0].argb.begin() + 4),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33}));
  int shows = 0;
  options.activate = [&] {
    toggle_window(GTK_WINDOW(window), [&] {
      ++shows;
      gtk_window_deiconify(GTK_WINDOW(window));
      gtk_widget_show(window);
      gtk_window_present(GTK_WINDOW(window));
    });
  };
  auto built = Tray::build(std::move(options));
  ASSERT_TRUE(built) << built.error();
  tray_ = *built;
  await_registration();
  EXPECT_EQ(props_.at("IconName").as_string(), "tovek-test-icon");
  const auto& pixmaps = props_.at("IconPixmap").as_array();
  ASSERT_FALSE(pixmaps.empty());
  for (const auto& p : pixmaps) {
    const auto& size = p.as_array();
    EXPECT_EQ(size[0], size[1]);
    EXPECT_EQ(size[2].to_number<int64_t>(), size[0].to_number<int64_t>() * size[1].to_number<int64_t>() * 4);
  }

  auto activate = [&] { ASSERT_EQ(run_helper({"activate", bus_, item_path_}), "ok\n"); };
  auto active = [&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; };
  // Shown and active: hidden. Hidden: shown again.
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(pump_until(active));
  activate();
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(window); }));
  EXPECT_EQ(shows, 0);
  activate();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && active(); }));
  EXPECT_EQ(shows, 1);
  // Shown but covered by another window that has the focus: raised, not hidden.
  GtkWidget* cover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(cover), 400, 300);
  gtk_widget_show(cover);
  gtk_window_present(GTK_WINDOW(cover));
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(cover)) && !active(); }));
  activate();
  ASSERT_TRUE(pump_until([&] { return shows == 2; }));
  ASSERT_TRUE(pump_until(active));
  EXPECT_TRUE(gtk_widget_get_visible(window));
  gtk_widget_destroy(cover);
  shows = 1;
  // Minimized (taken off screen by someone else, as a window manager does): brought back, not hidden.
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  ASSERT_TRUE(run_program({"xdotool", "windowunmap", xid}));
  ASSERT_TRUE(pump_until([&] { return iconified(window); }));
  ASSERT_TRUE(gtk_widget_get_visible(window));
  activate();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && !iconified(window); }));
  EXPECT_EQ(shows, 2);

  // The context click opens the menu at the place asked; the exported menu stays as it was.
  ASSERT_EQ(open_popup_menu(), nullptr);
  ASSERT_EQ(run_helper({"context-menu", bus_, item_path_, "40", "50"}), "ok\n");
  ASSERT_TRUE(pump_until([&] { return open_popup_menu() != nullptr; }));
  EXPECT_EQ(labels_of(open_popup_menu()), (std::vector<std::string>{"Show Tovek", "Quit"}));
  gtk_menu_popdown(open_popup_menu());
  const std::vector<MenuEntry> menu = menu_of(bus_, menu_path_);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, "Show Tovek");
  EXPECT_EQ(menu[1].label, "Quit");
  EXPECT_EQ(shows, 2);  // the primary click never opened the menu, the context click never toggled

  tray_.reset();
  gtk_widget_destroy(window);
}

TEST_F(TrayTest, AWatcherThatRestartsIsGivenTheItemAgain) {
  start_host();
  std::vector<bool> changes;
  TrayOptions options;
  options.on_host_changed = [&](bool shown) { changes.push_back(shown); };
  auto built = Tray::build(std::move(options));
  ASSERT_TRUE(built) << built.error();
  tray_ = *built;
  await_registration();
  ASSERT_TRUE(pump_until([&] { return changes.size() == 1; }));

  stop_host();
  ASSERT_TRUE(pump_until([&] { return changes.size() == 2; }));
  start_host();
  await_registration();
  EXPECT_EQ(props_.at("Id").as_string(), "tovek");
  EXPECT_EQ(menu_of(bus_, menu_path_).size(), 2u);
  ASSERT_TRUE(pump_until([&] { return changes.size() == 3; }));
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

TEST_F(TrayTest, WithoutANotificationAreaHostThereIsNoTray) {
  auto built = Tray::build(TrayOptions{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no notification area host on this desktop");
}

}  // namespace
}  // namespace tovek::shell
