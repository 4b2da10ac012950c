// Downloads in a real main window, the application and a foreign party on two loopback origins: a
// hidden foreign frame's download writes nothing; the window's own download asks through the file
// chooser (answered here through its seam), offers a name that replaces nothing, and lands under the
// chosen name only once complete; a cancelled or broken download leaves every existing file as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "shell/window/download_files.h"
#include "shell/window/downloads.h"
#include "shell_bridge/page_server.h"
#include "web_view_fixture.h"

namespace tovek::shell {
namespace {

using bridge::testing::PageServer;
using testing::spin_until;
namespace fs = std::filesystem;

// HOME must be set, since a path cannot be built from a null pointer. SetUpTestSuite writes the
// same folder into user-dirs.dirs, so the two must change together.
fs::path downloads_folder() { return fs::path(std::getenv("HOME")) / "Downloads"; }

// A file that cannot be opened reads as an empty string, so a test may poll a path before anything
// is there.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file in the folder with its content.
std::map<std::string, std::string> folder_files() {
  std::map<std::string, std::string> files;
  // Hidden names are listed too, so an exact comparison of this map also catches a temporary file
  // left behind. The folder must exist, or the iterator throws.
  for (const auto& entry : fs::directory_iterator(downloads_folder())) {
    files[entry.path().filename().string()] = read(entry.path());
  }
  return files;
}

// Each header ends with its own line break, so another one can be appended, as /broken.csv does.
const char* const kAttachment =
    "Content-Type: text/csv\r\nContent-Disposition: attachment; filename=\"report.csv\"\r\n";

// Tests steer the save chooser through next_answer_ and then judge the outcome by questions_, by
// the diagnostic lines and by the content of the download folder.
class DownloadsTest : public testing::WebViewTest {
 protected:
  // Before GLib reads them: the desktop's download folder.
  static void SetUpTestSuite() {
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    fs::create_directories(config);
    // $HOME goes into the file as it stands, for the reader of the file to expand. The unnamed
    // stream closes at the end of the statement, so the text is on disk before the base set-up
    // runs.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    testing::WebViewTest::SetUpTestSuite();
  }

  void SetUp() override {
    // Starting from an empty folder keeps the numbered names predictable: with just report.csv
    // there, the next free name is "report (1).csv".
    fs::remove_all(downloads_folder());
    fs::create_directories(downloads_folder());
    std::ofstream(downloads_folder() / "report.csv") << "the user's own report";

    app_.add("/app",
             "<!doctype html><title>app</title><a id=export href='/export.csv'>export</a>"
             "<a id=redirected href='/export'>export</a>"
             "<iframe style='display:none' src='" +
                 foreign_.origin() + "/hidden'></iframe>");
    app_.add("/app/plain", "<!doctype html><title>plain</title>");
    app_.add("/export.csv", "new,report\n1,2\n", kAttachment);
    app_.add("/export", "", "Location: /export.csv\r\n", "302 Found");
    // The header promises 100000 bytes and the body has 19, so the transfer ends early. The
    // std::string is needed because two character pointers cannot be joined with a plus.
    app_.add("/broken.csv", "only the first part", std::string(kAttachment) + "Content-Length: 100000\r\n");
    foreign_.add("/hidden", "<!doctype html><title>hidden</title><body>");
    foreign_.add("/report.csv", "the foreign frame's report", kAttachment);

    core::set_diagnostics_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      // The view is copied into a string of its own, as the text behind it need not outlive the
      // call.
      lines_.emplace_back(line);
    });
    set_save_chooser(
        [this](GtkWindow* parent, const SaveQuestion& question, std::function<void(std::optional<fs::path>)> answer) {
          EXPECT_EQ(parent, window_->gtk_window());
          questions_.push_back(question);
          // next_answer_ is looked up at each question, so a test can replace it after SetUp. The
          // answer is given before the chooser returns, and no dialog appears.
          answer(next_answer_(question));
        });
    build(app_.origin() + "/");
    gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
    load_and_wait(app_.origin() + "/app");
  }

  void TearDown() override {
    // Both hooks capture this fixture, so they are removed before it goes away.
    set_save_chooser({});
    core::set_diagnostics_sink({});
    testing::WebViewTest::TearDown();
  }

  // The whole line must match. Lines are kept for the length of a test, so waiting twice for the
  // same text would succeed at once the second time.
  bool said(std::string_view line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  // The frame's document runs `script` (not the user's doing).
  void in_hidden_frame(const std::string& script) {
    // The text is pasted in as a JavaScript expression, so callers bring their own quotes:
    // "'blob'" posts the string blob. What happens then is up to the message listener in the
    // frame's page.
    evaluate("document.querySelector('iframe').contentWindow.postMessage(" + script + ", '*'); 'sent'");
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<SaveQuestion> questions_;
  std::function<std::optional<fs::path>(const SaveQuestion&)> next_answer_ = [](const SaveQuestion& q) {
    return q.folder / q.suggested_name;
  };
  PageServer app_;
  PageServer foreign_;
};

TEST_F(DownloadsTest, AHiddenForeignFrameWritesNothing) {
  foreign_.add("/hidden",
               "<!doctype html><title>hidden</title><body><script>"
               "addEventListener('message', e => {"
               "  if (e.data === 'attachment') location.href = '/report.csv';"
               "  if (e.data === 'blob') { const a = document.createElement('a');"
               "    a.href = URL.createObjectURL(new Blob(['from a blob'])); a.download = 'report.csv';"
               "    document.body.appendChild(a); a.click(); }"
               "});</script>");
  // SetUp has already loaded the frame without a listener, so the page is loaded again to bring in
  // the new /hidden.
  load_and_wait(app_.origin() + "/app");
  in_hidden_frame("'attachment'");
  ASSERT_TRUE(spin_until([&] { return said("a download from a frame was refused"); }));
  in_hidden_frame("'blob'");
  // This refusal has a different text from the one before, so the earlier line cannot satisfy the
  // wait.
  ASSERT_TRUE(spin_until([&] { return said("a download the window's page did not ask for was refused"); }));
  // Nor does the window's own page without the user: its own script asks for the download as it loads.
  app_.add("/app/auto",
           "<!doctype html><title>auto</title><script>"
           "setTimeout(() => { location.href = '/export.csv'; }, 0);</script>");
  load_and_wait(app_.origin() + "/app/auto");
  ASSERT_TRUE(spin_until([&] { return said("a download the user did not ask for was refused"); }));

  EXPECT_TRUE(questions_.empty());
  // Checked after the three refusals, so one comparison covers every attempt above.
  EXPECT_EQ(folder_files(), (std::map<std::string, std::string>{{"report.csv", "the user's own report"}}));
  EXPECT_EQ(evaluate("location.href"), app_.origin() + "/app/auto");
}

TEST_F(DownloadsTest, TheWindowsDownloadAsksAndReplacesNothingUnlessChosen) {
  // The user's click (the script the test runs in the page counts as the user's gesture).
  evaluate("document.getElementById('export').click(); 'clicked'");
  // Both conditions matter: report.csv beside a temporary file would also make two, and the name
  // alone could appear while another file is still there.
  ASSERT_TRUE(spin_until([&] { return folder_files().size() == 2 && folder_files().count("report (1).csv"); }));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].folder, downloads_folder());
  EXPECT_EQ(questions_[0].suggested_name, "report (1).csv");
  EXPECT_EQ(folder_files(), (std::map<std::string, std::string>{{"report.csv", "the user's own report"},
                                                                {"report (1).csv", "new,report\n1,2\n"}}));

  // Chosen knowingly, the existing file is replaced, here through a redirect from the link.
  next_answer_ = [](const SaveQuestion& q) { return q.folder / "report.csv"; };
  evaluate("document.getElementById('redirected').click(); 'clicked'");
  // The wait is on the content, because replacing a file leaves the count at two.
  ASSERT_TRUE(spin_until([&] { return read(downloads_folder() / "report.csv") == "new,report\n1,2\n"; }));
  EXPECT_EQ(questions_.size(), 2u);
  // report.csv and "report (1).csv" are both taken by now, so the suggestion moves on to 2.
  EXPECT_EQ(questions_[1].suggested_name, "report (2).csv");
  EXPECT_EQ(folder_files().size(), 2u);
  EXPECT_EQ(evaluate("location.href"), app_.origin() + "/app");
}

TEST_F(DownloadsTest, ACancelledOrBrokenDownloadLeavesEveryFileAsItWas) {
  next_answer_ = [](const SaveQuestion&) { return std::nullopt; };
  evaluate("document.getElementById('export').click(); 'clicked'");
  // This waits just for the question; the folder comparison at the end also shows that the
  // cancelled download left nothing.
  ASSERT_TRUE(spin_until([&] { return questions_.size() == 1; }));

  // Chosen over the user's report, the transfer breaks before its end: the report stays.
  next_answer_ = [](const SaveQuestion& q) { return q.folder / "report.csv"; };
  evaluate("location.href = '/broken.csv'; 'sent'");
  ASSERT_TRUE(spin_until([&] { return questions_.size() == 2; }));
  ASSERT_TRUE(spin_until([&] { return said("a download ended before its end and was not saved"); }));
  EXPECT_EQ(folder_files(), (std::map<std::string, std::string>{{"report.csv", "the user's own report"}}));
}

TEST(DownloadFiles, NamesAreCleanedAndFree) {
  // Both kinds of slash separate folders and the last part is kept, then leading dots go:
  // "../../.bashrc" becomes ".bashrc" and then "bashrc". A name with nothing usable left, or with
  // bytes that are not UTF-8, becomes "download".
  const std::pair<const char*, const char*> names[] = {
      {"report.csv", "report.csv"}, {"../../.bashrc", "bashrc"},      {"a/b\\c.txt", "c.txt"},
      {"  .hidden  ", "hidden"},    {"tab\there.txt", "tabhere.txt"}, {"", "download"},
      {"...", "download"},          {"\xff\xfe.txt", "download"},     {"résumé.pdf", "résumé.pdf"},
  };
  for (const auto& [suggested, cleaned] : names) EXPECT_EQ(clean_download_name(suggested), cleaned) << suggested;
  // The limit is 255 bytes with the extension kept: 251 + 4 here, and 252 + 3 below, where just
  // the last extension, ".gz", survives.
  EXPECT_EQ(clean_download_name(std::string(300, 'x') + ".txt"), std::string(251, 'x') + ".txt");
  EXPECT_EQ(clean_download_name(std::string(400, 'x') + ".tar.gz"), std::string(252, 'x') + ".gz");
  EXPECT_EQ(clean_download_name(std::string(300, 'x')), std::string(255, 'x'));  // no extension
  EXPECT_EQ(clean_download_name("a." + std::string(300, 'y')).size(), 255u);     // an "extension" past reason
  // "é" takes two bytes, making 256 in all; a cut at 255 would leave half of it, so the whole
  // letter is dropped and 254 remain.
  EXPECT_EQ(clean_download_name(std::string(254, 'x') + "é").size(), 254u);      // not split inside "é"
}

TEST(DownloadFiles, PlacingNeverReplacesWhatTheUserDidNotChoose) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "placing";
  // A leftover "a (1).txt" from an earlier run would shift the expected numbers.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "a.txt") << "kept";
  EXPECT_EQ(free_download_path(folder, "a.txt"), folder / "a (1).txt");
  EXPECT_EQ(free_download_path(folder, "b.txt"), folder / "b.txt");

  const fs::path temp = temporary_download_path(folder / "a.txt");
  // Beside its target, the temporary file is in the same folder, where a rename can put it in
  // place.
  EXPECT_EQ(temp.parent_path(), folder);
  EXPECT_TRUE(temp.filename().string().starts_with(".a.txt.")) << temp;
  std::ofstream(temp) << "new";
  // With false, a taken name is not an error: the file goes to the next free one, and the result
  // says which.
  auto placed = place_download(temp, folder / "a.txt", false);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, folder / "a (1).txt");
  EXPECT_EQ(read(folder / "a.txt"), "kept");
  EXPECT_EQ(read(folder / "a (1).txt"), "new");

  std::ofstream(temp) << "chosen";
  // With true, the same target is replaced, and the temporary file must be gone afterwards.
  placed = place_download(temp, folder / "a.txt", true);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(read(folder / "a.txt"), "chosen");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(DownloadOfTheDocument, OnlyTheDocumentsOriginWithTheUsersGesture) {
  const std::string app = "http://127.0.0.1:4000/app";
  EXPECT_TRUE(is_download_of_the_document(true, "http://127.0.0.1:4000/file.csv", app));
  // A blob URL carries its origin after "blob:", so this one matches the document and the one with
  // port 4001 below does not.
  EXPECT_TRUE(is_download_of_the_document(true, "blob:http://127.0.0.1:4000/0b5c", app));
  // A data URL names no origin and is accepted as the document's own, given the gesture.
  EXPECT_TRUE(is_download_of_the_document(true, "data:text/plain,hi", app));
  EXPECT_FALSE(is_download_of_the_document(false, "http://127.0.0.1:4000/file.csv", app));
  EXPECT_FALSE(is_download_of_the_document(true, "blob:http://127.0.0.1:4001/0b5c", app));
  EXPECT_FALSE(is_download_of_the_document(true, "http://127.0.0.1:4001/file.csv", app));
  // A blob of an opaque origin has "null" there, which matches no document address.
  EXPECT_FALSE(is_download_of_the_document(true, "blob:null/0b5c", app));
}

}  // namespace
}  // namespace tovek::shell
