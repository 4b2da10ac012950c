#include "shell/app/command_line.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <memory>

#include <iostream>
#include <string>

#include "build_config/build_config.h"
#include "core/translation.h"
#include "device/activity_listing.h"
#include "shell/signin/deep_link.h"
#include "url/url.h"

namespace tovek::shell {
namespace {

// --activity [N]: how many lines of the activity record to show, once the option was given.
std::optional<std::size_t>& activity_request() {
  static std::optional<std::size_t> count;
  return count;
}

// What the command line holds besides its options, once refuse_unknown_options() has parsed it.
std::vector<std::string>& launch_arguments() {
  static std::vector<std::string> args;
  return args;
}

gboolean on_activity_option(const gchar*, const gchar* value, gpointer, GError** error) {
  auto count = device::parse_activity_count(value ? std::optional<std::string_view>(value) : std::nullopt);
  if (!count) {
    g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, "%s", count.error().c_str());
    return FALSE;
  }
  activity_request() = *count;
  return TRUE;
}

// The program's options. An entry without arg_data lands in the options dictionary that
// on_handle_local_options() reads. A callback entry runs twice, in refuse_unknown_options() and in the
// application's own parse, so it may only store what it was given.
const GOptionEntry kOptions[] = {
    {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, N_("Show the version and exit"), nullptr},
    {"background", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr,
     N_("Start hidden in the notification area, as at login (the window opens when there is none)"), nullptr},
    {"activity", 0, G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(on_activity_option),
     N_("Show the last N requests (20 when N is left out) of the gateway to this computer and exit"), "[N]"},
    {},  // end of the table
};

// Plain ASCII: GLib converts --help to the terminal's character set, where "…" may become "?".
constexpr const char* kParameters = "[tovek://LINK...]";
// The texts are translated when the usage is written (the context's translation domain).
constexpr const char* kSummary =
    N_("The Tovek web application in a window of its own, and the device agent through\n"
       "which a paired Tovek account runs commands and reads and writes files on this\n"
       "computer, as this user.");
constexpr const char* kDescription =
    N_("Links: tovek://open?to=PATH opens a page of the application;\n"
       "tovek://auth/app-callback?... ends a sign-in in the browser. A second launch\n"
       "hands its links to the window that is already running. See tovek(1).");

GOptionContext* new_context() {
  GOptionContext* context = g_option_context_new(kParameters);
  g_option_context_set_translation_domain(context, core::kTextDomain);
  g_option_context_set_summary(context, kSummary);
  g_option_context_set_description(context, kDescription);
  return context;
}

// Storage for one option in the check, whatever its kind.
union Slot {
  gboolean flag;
  gint number;
  gdouble real;
  gint64 big;
  gchar* text;
  gchar** texts;
};

void release(const GOptionEntry& entry, Slot& slot) {
  switch (entry.arg) {
    case G_OPTION_ARG_STRING:
    case G_OPTION_ARG_FILENAME: g_free(slot.text); break;
    case G_OPTION_ARG_STRING_ARRAY:
    case G_OPTION_ARG_FILENAME_ARRAY: g_strfreev(slot.texts); break;
    default: break;
  }
}

// A launch that can neither be the running instance nor hand its links to it: one line, and for a launch
// from the desktop's menu (no terminal to read the line) a dialog as well.
void say_cannot_start(const char* reason) {
  std::fprintf(stderr, "tovek: could not start: cannot register on the session bus or reach the running instance: %s\n",
               reason);
  if (isatty(STDERR_FILENO)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             _("Tovek could not start"));
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      _("Another program holds Tovek's name on this desktop, or the Tovek that is already running does not "
        "answer. End that program or log out and in again, then start Tovek again."));
  gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", "_Close"), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), "Tovek");
  atk_object_set_name(gtk_widget_get_accessible(dialog), "Tovek");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

gint on_handle_local_options(GApplication* app, GVariantDict* options, gpointer) {
  if (g_variant_dict_contains(options, "version")) {
    std::printf("tovek %.*s\n", static_cast<int>(build_config::kVersion.size()), build_config::kVersion.data());
    return 0;
  }
  // The record is read from its files: no display, and a running instance is never asked.
  if (activity_request()) return device::print_activity(*activity_request(), std::cout, std::cerr);
  // The running instance needs a display, and GTK would end the process with its own words when it
  // finds none. A later launch that only hands over its links could do without one, but a launch from
  // outside a desktop session is almost always a mistake worth saying.
  if (!gtk_init_check(nullptr, nullptr)) {
    // No instance will name the arguments it cannot use, so this launch does.
    for (const std::string& line : unknown_argument_lines(launch_arguments())) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fprintf(stderr, "%s\n", kNoDisplayMessage);
    return kExitFailure;
  }
  // Registering on the session bus decides between the running instance and a launch that hands it its
  // links. Done here, where a failure can be said in the program's own words: GLib would write its own
  // line and end the launch without a word to a user who started it from the menu.
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    say_cannot_start(error != nullptr ? error->message : "no reason given");
    return kExitFailure;
  }
  return -1;
}

// The argument as a terminal can show it: control characters become "?".
std::string printable(std::string_view arg) {
  std::string out(arg);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

}  // namespace

std::optional<int> refuse_unknown_options(int argc, char** argv) {
  // The same options, with places of their own to store what they are given.
  constexpr std::size_t count = std::size(kOptions) - 1;
  std::unique_ptr<Slot[]> slots(new Slot[count]{});
  GOptionEntry entries[count + 1];
  for (std::size_t i = 0; i <= count; ++i) {
    entries[i] = kOptions[i];
    if (i < count && entries[i].arg != G_OPTION_ARG_CALLBACK) entries[i].arg_data = &slots[i];
  }
  g_autoptr(GOptionContext) context = new_context();
  g_option_context_add_main_entries(context, entries, core::kTextDomain);

  g_auto(GStrv) args = g_new0(gchar*, static_cast<std::size_t>(argc) + 1);
  for (int i = 0; i < argc; ++i) args[i] = g_strdup(argv[i]);
  g_autoptr(GError) error = nullptr;
  std::optional<int> code;
  // --help prints the usage here and ends the process.
  if (!g_option_context_parse_strv(context, &args, &error)) {
    g_autofree gchar* usage = g_option_context_get_help(context, TRUE, nullptr);
    std::fprintf(stderr, "tovek: %s\n\n%s", error->message, usage);
    code = kExitUsage;
  } else {
    const guint n = g_strv_length(args);  // args[0] is the program itself
    launch_arguments().assign(args + (n > 0 ? 1 : 0), args + n);
  }
  for (std::size_t i = 0; i < count; ++i) release(kOptions[i], slots[i]);
  return code;
}

void install_command_line_options(GApplication* app) {
  g_application_add_main_option_entries(app, kOptions);
  g_application_set_option_context_parameter_string(app, kParameters);
  g_application_set_option_context_summary(app, kSummary);
  g_application_set_option_context_description(app, kDescription);
  g_signal_connect(app, "handle-local-options", G_CALLBACK(on_handle_local_options), nullptr);
}

bool asks_for_background(GApplicationCommandLine* command_line) {
  GVariantDict* options = g_application_command_line_get_options_dict(command_line);
  return options != nullptr && g_variant_dict_contains(options, "background");
}

std::vector<std::string> unknown_argument_lines(std::span<const std::string> args) {
  std::vector<std::string> lines;
  for (const std::string& arg : args) {
    const std::optional<url::Url> link = url::parse(arg);
    if (link && is_known_deep_link(*link)) continue;
    lines.push_back("tovek: " + printable(arg) + " is not a link tovek knows");
  }
  return lines;
}

}  // namespace tovek::shell
