// When the desktop cannot open a link (no handler for its scheme, or a handler that cannot run), the
// user is told in a dialog over the window, with the URL as text; the terminal line leaves out the
// query, where the sign-in's challenge travels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "shell/base/external_opener.h"
#include "web_view_fixture.h"

namespace tovek::shell {
namespace {

using testing::spin_until;

// The opener's dialogs on screen.
std::vector<GtkMessageDialog*> open_dialogs() {
  // The list belongs to the caller but the windows in it do not, so only the list is freed. The
  // pointers returned hold no reference and are good only until their dialogs are destroyed.
  std::vector<GtkMessageDialog*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    // A message dialog that exists but is hidden does not count as on screen.
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found.push_back(GTK_MESSAGE_DIALOG(w->data));
    }
  }
  g_list_free(windows);
  return found;
}

// g_object_get hands out a newly allocated copy of a string property, so it is freed here once
// copied; an unset property comes back as an empty string.
std::string text_of(GtkMessageDialog* dialog, const char* property) {
  gchar* text = nullptr;
  g_object_get(dialog, property, &text, nullptr);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

class OpenerFailureTest : public testing::WebViewTest {
 protected:
  // Before anything asks the desktop for its handlers: web links go to a browser that cannot be
  // started; "mailto:" has no handler at all.
  static void SetUpTestSuite() {
    // Both variables must be set before the suite starts, since a path cannot be built from a null
    // pointer.
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    std::ofstream(data / "applications" / "broken-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Broken browser\nExec=/nonexistent/browser %u\n"
           "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=broken-browser.desktop\n"
                                               "x-scheme-handler/https=broken-browser.desktop\n";
    // The base set-up comes last, so whatever it starts finds the handler files already in place.
    testing::WebViewTest::SetUpTestSuite();
  }

  void SetUp() override {
    build("https://app.example/");
    gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
    // The sink captures this fixture and takes the lock, so a line may arrive from another thread
    // while the test reads. TearDown must remove it before the fixture goes away.
    core::set_diagnostics_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }

  void TearDown() override {
    core::set_diagnostics_sink({});
    // open_dialogs() returns its own vector, so destroying a dialog does not disturb the loop.
    for (GtkMessageDialog* d : open_dialogs()) gtk_widget_destroy(GTK_WIDGET(d));
    testing::WebViewTest::TearDown();
  }

  // Returns a copy, so the caller can look through the lines without holding the lock.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(OpenerFailureTest, TheUserIsToldWithTheUrlAndTheTerminalLineKeepsTheChallengeOut) {
  const std::string sign_in =
      "https://app.example/auth/google?next=%2Fprojects&app_challenge=Q2hhbGxlbmdlQ2hhbGxlbmdl&app_callback=tovek";
  open_external(sign_in);
  ASSERT_TRUE(spin_until([&] { return !open_dialogs().empty(); }));
  GtkMessageDialog* dialog = open_dialogs().front();
  EXPECT_EQ(text_of(dialog, "text"), "Tovek could not open your web browser");
  EXPECT_EQ(text_of(dialog, "secondary-text"), sign_in);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window_->gtk_window());
  ASSERT_EQ(lines().size(), 1u);
  // rfind with position 0 matches at the very start only. The ": " directly after the path shows
  // that nothing of the query stands between the address and the reason.
  EXPECT_EQ(lines()[0].rfind("could not open https://app.example/auth/google: ", 0), 0u) << lines()[0];
  // The first 12 characters of the challenge are searched for, so a shortened copy of it would be
  // noticed too.
  EXPECT_EQ(lines()[0].find("Q2hhbGxlbmdl"), std::string::npos);

  // A second failure while the dialog is up: still one dialog, now naming the latest link.
  open_external("mailto:someone@example.com?subject=Hi");
  // Waiting for some dialog to exist would end at once, because the first is still up; the changed
  // text is what marks the second failure.
  ASSERT_TRUE(spin_until([&] { return text_of(open_dialogs().front(), "secondary-text") != sign_in; }));
  EXPECT_EQ(open_dialogs().size(), 1u);
  EXPECT_EQ(text_of(open_dialogs().front(), "secondary-text"), "mailto:someone@example.com?subject=Hi");
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[1].rfind("could not open mailto:someone@example.com: ", 0), 0u) << lines()[1];

  // Closing it is the end of it.
  gtk_dialog_response(GTK_DIALOG(open_dialogs().front()), GTK_RESPONSE_CLOSE);
  // Checked without running the loop: the response handler has to take the dialog down before
  // gtk_dialog_response returns.
  EXPECT_TRUE(open_dialogs().empty());
}

TEST_F(OpenerFailureTest, CopyLinkPutsTheLinkOnTheClipboardAndTheDialogIsNamedTovek) {
  const std::string link = "https://www.example.com/pricing?plan=team";
  open_external(link);
  ASSERT_TRUE(spin_until([&] { return !open_dialogs().empty(); }));
  GtkMessageDialog* dialog = open_dialogs().front();
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(dialog))), "Tovek");
  // The button is looked up by its response id, so its place in the dialog does not matter.
  GtkWidget* copy = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kCopyLinkResponse);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(copy)), "Copy link");
  ASSERT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE), nullptr);

  // Known text goes in first, so the check below cannot pass on something the clipboard already
  // held.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
  gtk_button_clicked(GTK_BUTTON(copy));
  // Copying also closes the dialog, with no separate Close needed.
  EXPECT_TRUE(open_dialogs().empty());
  gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(std::string(copied), link);
  g_free(copied);
}

TEST(UrlForDiagnostics, LeavesOutQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://app.example/auth/google?app_challenge=x#f", "https://app.example/auth/google"},
      {"https://www.example.com/", "https://www.example.com/"},
      {"tel:+41441234567", "tel:+41441234567"},
      {"not a url?token=1", "not a url"},
  };
  // The cut does not depend on the text being a valid URL: "not a url?token=1" still loses
  // everything from the question mark on.
  for (const auto& [raw, shown] : cases) EXPECT_EQ(url_for_diagnostics(raw), shown) << raw;
}

}  // namespace
}  // namespace tovek::shell
