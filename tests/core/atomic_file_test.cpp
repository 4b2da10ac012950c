#include "core/atomic_file.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.h"

namespace tovek::core {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const test_support::TempFolder folder_{"tovek-atomic"};
  const fs::path root_ = folder_.path();
};

TEST_F(AtomicFileTest, CreatesParentsAndLeavesNoTemporary) {
  const fs::path target = root_ / "a" / "b" / "device.json";
  ASSERT_TRUE(write_file_atomically(target, "first").has_value());
  EXPECT_EQ(read(target), "first");
  ASSERT_TRUE(write_file_atomically(target, std::string("second\0x", 8)).has_value());
  EXPECT_EQ(read(target), std::string("second\0x", 8));
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"device.json"});
}

TEST_F(AtomicFileTest, FailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
  // A non-empty folder in the target's place makes the final rename fail.
  const fs::path target = root_ / "busy";
  fs::create_directories(target / "inside");
  auto r = write_file_atomically(target, "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"busy"});
}

TEST_F(AtomicFileTest, PathsWithoutParentOrName) {
  EXPECT_EQ(write_file_atomically("device.json", "x").error().text, "no_parent");
  EXPECT_EQ(write_file_atomically(root_ / "..", "x").error().text, "no_name");
}

TEST_F(AtomicFileTest, ModeIsKeptOrSet) {
  const fs::path target = root_ / "script.sh";
  ASSERT_TRUE(write_file_atomically(target, "echo").has_value());
  ::chmod(target.c_str(), 0750);
  ASSERT_TRUE(write_file_atomically(target, "echo 2").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(write_file_atomically(root_ / "fresh.txt", "new").has_value());
  ::umask(old_mask);
  ASSERT_EQ(::stat((root_ / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const fs::path key = root_ / "device-key";
  ASSERT_TRUE(write_file_atomically(key, "k", AtomicWriteOptions{.mode = 0600}).has_value());
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tovek::core
