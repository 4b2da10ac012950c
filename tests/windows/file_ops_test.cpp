// "read" and "write" on Windows with real files and Windows paths. Links and junctions cannot be made
// under Wine, so the link cases are left to a run on Windows itself.
#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include "device/ops/operations.h"
#include "windows/support.h"

namespace tovek::device::ops {
namespace {

namespace fs = std::filesystem;
using windows_test::read_text;
using windows_test::TempDir;
using windows_test::write_text;

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    context_ = OpsContext::create(home(), {root_.path() / "own"});
  }
  fs::path home() const { return root_.path() / "home"; }

  OpOutcome read(boost::json::object args) { return read_file(*context_, boost::json::value(std::move(args))); }
  OpOutcome write(const std::string& path, const std::string& content) {
    return write_file(*context_, boost::json::value(boost::json::object{{"path", path}, {"content", content}}));
  }
  static std::string message(const OpOutcome& o) { return o ? std::string("ok") : o.error().message; }

  TempDir root_;
  std::shared_ptr<const OpsContext> context_;
};

TEST_F(FileOpsTest, WritesCreateFoldersAndReadsGiveTheTextBack) {
  const std::string text = "line one\r\nzwei \xC3\xBC\n";
  // Forward slashes, "~\" and plain relative paths all lead into the home folder.
  auto written = write("~\\notes\\deep\\a.txt", text);
  ASSERT_TRUE(written) << message(written);
  EXPECT_EQ(written->at("bytes").as_int64(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(read_text(home() / "notes" / "deep" / "a.txt"), text);

  for (const std::string& path : {std::string("notes/deep/a.txt"), (home() / "notes" / "deep" / "a.txt").string(),
                                  std::string("~/NOTES/Deep/A.TXT")}) {
    auto got = read({{"path", path}});
    ASSERT_TRUE(got) << path << " " << message(got);
    EXPECT_EQ(got->at("content").as_string(), text) << path;
    EXPECT_EQ(got->at("bytes").as_int64(), static_cast<std::int64_t>(text.size()));
  }

  // An existing file is replaced, and no temporary file stays behind.
  ASSERT_TRUE(write("notes\\deep\\a.txt", "new"));
  EXPECT_EQ(read_text(home() / "notes" / "deep" / "a.txt"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(home() / "notes" / "deep"), fs::directory_iterator()), 1);
}

TEST_F(FileOpsTest, ReadRefusals) {
  write_text(home() / "utf16.txt", std::string("\xFF\xFE"
                                               "a\0b\0",
                                               6));
  write_text(home() / "big.txt", std::string(300, 'x'));
  write_text(home() / "empty.txt", "");
  fs::create_directories(home() / "folder");
  const struct {
    boost::json::object args;
    const char* message;
  } cases[] = {
      {{{"path", "missing.txt"}}, "not_found"},
      {{{"path", "folder"}}, "not_a_file"},
      {{{"path", "utf16.txt"}}, "binary"},
      {{{"path", "big.txt"}, {"maxBytes", 299}}, "too_large"},
      {{{"path", "big.txt"}, {"maxBytes", 300}}, "ok"},
      {{{"path", "empty.txt"}, {"maxBytes", 0}}, "ok"},
      {{{"path", "D:notes.txt"}}, "bad_path"},
      {{{"path", "\\\\server\\share\\x"}}, "denied_path"},  // cannot be judged, so refused
      {{{"path", "~\\.ssh\\config"}}, "denied_path"},
      {{{"path", "~\\work\\deploy.KEY"}}, "denied_path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(read(c.args)), c.message) << boost::json::value(c.args).at("path").as_string();
  }
}

TEST_F(FileOpsTest, WriteRefusals) {
  fs::create_directories(home() / "folder");
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {"folder", "is_dir"},
      {"C:\\", "bad_path"},
      {"~\\.ssh\\authorized_keys", "denied_path"},
      {"~\\AppData\\Roaming\\Microsoft\\Credentials\\x", "denied_path"},
      {(root_.path() / "own" / "device.json").string(), "denied_path"},
      {"~\\certs\\site.pem", "denied_path"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(write(c.path, "x")), c.message) << c.path;
  EXPECT_FALSE(fs::exists(home() / ".ssh"));
  EXPECT_EQ(message(write("big.txt", std::string(1048577, 'x'))), "too_large");
  EXPECT_EQ(message(write("big.txt", std::string(1048576, 'x'))), "ok");
}

}  // namespace
}  // namespace tovek::device::ops
