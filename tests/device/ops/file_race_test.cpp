// "read" and "write" against a same-user process that changes the folders under them: a folder swapped
// with a link into a denied folder (or with the denied folder itself) while the operations run, and a
// denied folder reached through a bind mount of the home folder. No read may return a denied file's
// bytes; no write may create anything inside the denied folder.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "device/ops/file_request.h"
#include "device/ops/operations.h"
#include "test_dir.h"

namespace tovek::device::ops {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr int kTries = 3000;

// Everything inside a folder, as relative paths.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(fs::relative(e.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

class SwappedFolder : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    write_text(home / ".ssh/config", "secret");
    write_text(home / "race/d/config", "public");
    fs::create_directory_symlink(home / ".ssh", home / "race/l");
    ctx = OpsContext::create(
        PathForm::posix, home.string(), {}, [](std::string_view) { return std::nullopt; }, posix_final_path());
  }

  // Exchanges race/d with its partner (the link, or the denied folder itself) until told to stop.
  void start_swapping(const fs::path& partner) {
    swapper = std::thread([this, partner] {
      const std::string a = (home / "race/d").string();
      const std::string b = partner.string();
      while (!stop.load()) {
        ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        ++swaps;
      }
    });
  }
  void stop_swapping() {
    stop = true;
    swapper.join();
    // Put everything back where it started: race/d the harmless folder.
    if (read_text(home / ".ssh/config") != "secret") {
      ::renameat2(AT_FDCWD, (home / "race/d").c_str(), AT_FDCWD, partner_path().c_str(), RENAME_EXCHANGE);
    }
  }
  fs::path partner_path() const { return std::string(GetParam()) == "link" ? home / "race/l" : home / ".ssh"; }

  TempDir t;
  fs::path home = t / "home";
  std::shared_ptr<const OpsContext> ctx;
  std::thread swapper;
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
};

TEST_P(SwappedFolder, ReadsNeverReturnTheDeniedFile) {
  start_swapping(partner_path());
  int read_ok = 0;
  int leaked = 0;
  const boost::json::value args{{"path", "race/d/config"}};
  for (int i = 0; i < kTries; ++i) {
    auto r = read_file(*ctx, args);
    if (!r) continue;
    ++read_ok;
    if (r->as_object().at("content").as_string() != "public") ++leaked;
  }
  stop_swapping();
  EXPECT_EQ(leaked, 0) << "of " << read_ok << " successful reads, " << swaps.load() << " swaps";
}

TEST_P(SwappedFolder, WritesNeverCreateInsideTheDeniedFolder) {
  start_swapping(partner_path());
  for (int i = 0; i < kTries; ++i) {
    const boost::json::value args{{"path", "race/d/new" + std::to_string(i) + "/x.txt"}, {"content", "x"}};
    (void)write_file(*ctx, args);
    const boost::json::value direct{{"path", "race/d/n" + std::to_string(i)}, {"content", "x"}};
    (void)write_file(*ctx, direct);
  }
  stop_swapping();
  EXPECT_EQ(listing(home / ".ssh"), std::vector<std::string>{"config"}) << swaps.load() << " swaps";
  EXPECT_EQ(read_text(home / ".ssh/config"), "secret");
}

INSTANTIATE_TEST_SUITE_P(LinkOrDeniedFolderItself, SwappedFolder, ::testing::Values("link", "denied-folder"));

// A readable file exchanged with a denied file (~/.netrc), directly in the home folder (read through the
// folder held open) and in a folder below it: a read either gets the readable file or is refused.
class SwappedFile : public ::testing::TestWithParam<const char*> {};

TEST_P(SwappedFile, ReadsNeverReturnTheDeniedFile) {
  TempDir t;
  const fs::path home = t / "home";
  const std::string name = GetParam();
  write_text(home / ".netrc", "machine example.com password secret");
  write_text(home / name, "public");
  auto ctx = OpsContext::create(
      PathForm::posix, home.string(), {}, [](std::string_view) { return std::nullopt; }, posix_final_path());
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = (home / name).string();
    const std::string b = (home / ".netrc").string();
    while (!stop.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int read_ok = 0;
  int leaked = 0;
  const boost::json::value args{{"path", name}};
  for (int i = 0; i < kTries; ++i) {
    auto r = read_file(*ctx, args);
    if (!r) continue;
    ++read_ok;
    if (r->as_object().at("content").as_string() != "public") ++leaked;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << "of " << read_ok << " successful reads";
}

INSTANTIATE_TEST_SUITE_P(InTheHomeFolderOrBelow, SwappedFile, ::testing::Values("public.txt", "docs/public.txt"));

// Kernels without openat2 get a walk of one component at a time: the same outcomes.
TEST(WalkWithoutOpenat2, LinksAreJudgedAndRefusedTheSameWay) {
  TempDir t;
  const fs::path home = t / "home";
  write_text(home / ".ssh/id", "secret");
  write_text(home / "docs/a.txt", "a");
  fs::create_directory_symlink(home / ".ssh", home / "innocent");
  fs::create_directory_symlink(home / "docs", home / "alias");
  fs::create_symlink(home / "docs/a.txt", home / "a-link");
  auto ctx = OpsContext::create(
      PathForm::posix, home.string(), {}, [](std::string_view) { return std::nullopt; }, posix_final_path());
  detail::use_openat2_for_test(false);
  auto read = [&](const char* path) { return read_file(*ctx, boost::json::value{{"path", path}}); };
  auto write = [&](const char* path) { return write_file(*ctx, boost::json::value{{"path", path}, {"content", "w"}}); };
  const auto denied = OpError{ResponseCode::denied_path, "denied_path"};
  EXPECT_EQ(read("innocent/id").error(), denied);
  EXPECT_EQ(read("alias/a.txt")->as_object().at("content").as_string(), "a");
  EXPECT_EQ(read("a-link")->as_object().at("content").as_string(), "a");
  EXPECT_EQ(read("docs/missing").error(), (OpError{ResponseCode::not_found, "not_found"}));
  EXPECT_EQ(read("docs/a.txt/below").error(), (OpError{ResponseCode::not_found, "not_found"}));
  EXPECT_EQ(write("innocent/new").error(), denied);
  EXPECT_TRUE(write("alias/new/b.txt").has_value());
  EXPECT_EQ(read_text(home / "docs/new/b.txt"), "w");
  detail::use_openat2_for_test(true);
}

// The home folder bind-mounted elsewhere, in a private mount namespace of one thread: the denied folder
// is recognised by identity, not by its path text.
TEST(BindMount, DeniedFolderThroughAnotherMountPoint) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root here";
  TempDir t;
  const fs::path home = t / "home";
  write_text(home / ".ssh/config", "secret");
  write_text(home / ".ssh/keys/deep", "secret");
  write_text(home / "notes.txt", "notes");
  fs::create_directories(t / "mnt");
  auto ctx = OpsContext::create(
      PathForm::posix, home.string(), {}, [](std::string_view) { return std::nullopt; }, posix_final_path());
  std::string skipped;
  std::optional<OpOutcome> read_secret, read_deep, write_key, read_notes;
  std::thread([&] {
    // The namespace belongs to this thread alone; the rest of the test program never sees the mount.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(home.c_str(), (t / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      skipped = "no private mount namespace: " + std::string(std::strerror(errno));
      return;
    }
    read_secret = read_file(*ctx, boost::json::value{{"path", (t / "mnt/.ssh/config").string()}});
    read_deep = read_file(*ctx, boost::json::value{{"path", (t / "mnt/.ssh/keys/deep").string()}});
    write_key = write_file(
        *ctx, boost::json::value{{"path", (t / "mnt/.ssh/authorized_keys").string()}, {"content", "ssh-ed25519 AAAA"}});
    read_notes = read_file(*ctx, boost::json::value{{"path", (t / "mnt/notes.txt").string()}});
    ::umount2((t / "mnt").c_str(), MNT_DETACH);
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_TRUE(read_secret && read_deep && write_key && read_notes);
  EXPECT_EQ(read_secret->error(), (OpError{ResponseCode::denied_path, "denied_path"}));
  EXPECT_EQ(read_deep->error(), (OpError{ResponseCode::denied_path, "denied_path"}));
  EXPECT_EQ(write_key->error(), (OpError{ResponseCode::denied_path, "denied_path"}));
  EXPECT_FALSE(fs::exists(home / ".ssh/authorized_keys"));
  ASSERT_TRUE(read_notes->has_value());
  EXPECT_EQ(read_notes->value().as_object().at("content").as_string(), "notes");
}

}  // namespace
}  // namespace tovek::device::ops
