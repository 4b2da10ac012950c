// The program as a user meets it before any window: what it says about its arguments, and when it
// counts as installed (and leaves its desktop entry to the installer).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_config/build_config.h"
#include "core/crypto.h"
#include "shell/app/command_line.h"
#include "shell/app/desktop_entry.h"

namespace tovek::shell {
namespace {

TEST(CommandLine, SaysWhichArgumentsAreNotLinksItKnows) {
  struct Case {
    std::string arg;
    bool known;
  };
  const Case cases[] = {
      {"tovek://open?to=/app/projects", true},
      {"tovek://open", true},  // no target: the window only comes forward, as the link asks
      {"TOVEK://open?to=/x", true},
      {"tovek://auth/app-callback?code=abc", true},
      {"tovek:garbage", false},
      {"tovek://auth/app-callback/", false},
      {"tovek://AUTH/app-callback?code=1", false},
      {"tovek://elsewhere?to=/app", false},
      {"https://app.tovek.com/app", false},
      {"notes.txt", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const std::vector<std::string> lines = unknown_argument_lines(std::vector<std::string>{c.arg});
    if (c.known) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "tovek: " + c.arg + " is not a link tovek knows");
    }
  }
  // A terminal is not told control characters.
  EXPECT_EQ(unknown_argument_lines(std::vector<std::string>{"a\x1b[2Jb\n"}),
            std::vector<std::string>{"tovek: a?[2Jb? is not a link tovek knows"});
}

class InstalledLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("tovek-layout-" + core::random_hex(6));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path put(const std::filesystem::path& relative) {
    const std::filesystem::path file = root_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    return file;
  }

  std::filesystem::path root_;
};

TEST_F(InstalledLayout, AProgramBesideItsOwnEntryIsInstalled) {
  const std::string entry = "share/applications/" + std::string(build_config::kAppId) + ".desktop";
  const std::filesystem::path exe = put("usr/bin/tovek");
  EXPECT_FALSE(installed_data_folder(exe)) << "no entry yet";
  put("usr/" + entry);
  const auto data = installed_data_folder(exe);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, root_ / "usr/share");

  // A build tree's program, and one whose neighbour is some other program's entry, are not.
  const std::filesystem::path built = put("build/bin/tovek");
  put("build/applications/" + std::string(build_config::kAppId) + ".desktop");
  EXPECT_FALSE(installed_data_folder(built));
  const std::filesystem::path other = put("opt/bin/tovek");
  put("opt/share/applications/org.example.other.desktop");
  EXPECT_FALSE(installed_data_folder(other));
}

TEST(DesktopEntryText, NamesTheWindowClassAndOneMainCategory) {
  const std::string text = desktop_entry_text("tovek");
  EXPECT_NE(text.find("\nExec=tovek %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nVersion=1.4\n"), std::string::npos);
  EXPECT_NE(text.find("\nCategories=Network;\n"), std::string::npos);
  EXPECT_NE(text.find("\nStartupWMClass=" + std::string(kWindowClass) + "\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=" + std::string(build_config::kAppId) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace tovek::shell
