// The yardstick for the startup benchmark: the least a GTK + WebKitGTK program does for the same serial
// steps the real program takes before its application page: own its application id on the session bus
// (one instance), a web context with persistent data folders, the start page, then at once the
// application page, and the window shown.
// usage: minimal_shell START_PAGE.html APP_URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

struct State {
  std::string start_html;
  std::string app_url;
};

void on_activate(GtkApplication* app, gpointer data) {
  auto* state = static_cast<State*>(data);
  const std::string data_root = std::string(g_get_user_data_dir()) + "/tovek-minimal-shell/webview";
  const std::string cache_root = std::string(g_get_user_cache_dir()) + "/tovek-minimal-shell/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_root.c_str(), "base-cache-directory", cache_root.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), state->start_html.c_str(), "about:blank");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), state->app_url.c_str());
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  State state;
  state.start_html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  state.app_url = argv[2];
  GtkApplication* app = gtk_application_new("com.tovek.bench.MinimalShell", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &state);
  // Its own arguments are not for GApplication.
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
