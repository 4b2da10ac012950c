// The POSIX form of the path policy: pure tables, and the deny list built over real folders and links.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "device/ops/ops_context.h"
#include "device/ops/path_policy.h"
#include "test_dir.h"

namespace tovek::device::ops {
namespace {

using testing::TempDir;

TEST(PosixNormalize, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/", "/"},
      {"/home/ann/.ssh/", "/home/ann/.ssh"},
      {"//home//ann/./.ssh", "/home/ann/.ssh"},
      {"/home/ann/docs/../.ssh/config", "/home/ann/.ssh/config"},
      {"/../../etc", "/etc"},
      {"/home/Ann/.SSH", "/home/Ann/.SSH"},  // case is kept
      {"/a/b./c ", "/a/b./c "},              // trailing dots and spaces are real names here
      {"relative/x", std::nullopt},
      {"", std::nullopt},
      {"C:\\x", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_posix_path(in), out) << in;
  EXPECT_EQ(normalize_posix_path(std::string_view("/a\0b", 4)), std::nullopt);
}

TEST(PosixResolve, Table) {
  const std::string home = "/home/ann";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"~", "/home/ann"},
      {"~/notes.txt", "/home/ann/notes.txt"},
      {"notes.txt", "/home/ann/notes.txt"},
      {"~ann", "/home/ann/~ann"},
      {"~\\notes.txt", "/home/ann/~\\notes.txt"},  // a backslash is a file-name character here
      {"a/./b/../c.txt", "/home/ann/a/c.txt"},
      {"../../../../etc/passwd", "/etc/passwd"},
      {"/tmp/x", "/tmp/x"},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(resolve_request_path(PathForm::posix, in, home), out) << in;
  EXPECT_EQ(resolve_request_path(PathForm::posix, std::string_view("a\0b", 3), home), std::nullopt);
}

TEST(PosixPolicy, IsDeniedTable) {
  auto policy = PathPolicy::build(
      PathForm::posix, "/home/ann", {"/home/ann/.local/share/com.tovek.desktop", "/opt/tovek/bin"},
      [](std::string_view) { return std::nullopt; }, [](const std::string&) { return std::nullopt; });
  const std::pair<const char*, bool> cases[] = {
      {"/home/ann/.ssh", true},
      {"/home/ann/.ssh/config", true},
      {"/home/ann/docs/../.ssh/config", true},
      {"/home/ann/.sshkeys/a.txt", false},
      {"/home/ann/.SSH/config", false},  // case-sensitive file system, case-sensitive list
      {"/home/ann/.config/google-chrome/Default/Cookies", true},
      {"/home/ann/.config/chromium", true},
      {"/home/ann/.local/share/keyrings/login.keyring", true},
      {"/home/ann/.mozilla/firefox/profiles.ini", true},
      {"/home/ann/.password-store/x.gpg", true},
      {"/home/ann/.local/share/com.tovek.desktop/device.json", true},
      {"/opt/tovek/bin/tovek", true},
      {"/opt/tovek/binaries", false},
      {"/home/ann/notes.txt", false},
      {"/etc/hostname", false},
      {"/srv/tls/Server.PEM", true},
      {"/srv/.env.local", true},
      {"/srv/.envrc", false},
      {"/srv/old.key/readme", true},
      {"relative.txt", true},
  };
  for (const auto& [path, denied] : cases) EXPECT_EQ(policy.is_denied(path), denied) << path;
  for (const auto& e : policy.deny_list()) EXPECT_NE(e, "/");
}

TEST(PosixPolicy, XdgRootsCountOnlyWhenAbsolute) {
  auto build = [](const char* config, const char* data) {
    return PathPolicy::build(
        PathForm::posix, "/home/ann", {},
        [=](std::string_view name) -> std::optional<std::string> {
          if (name == "XDG_CONFIG_HOME") return config;
          if (name == "XDG_DATA_HOME") return data;
          return std::nullopt;
        },
        [](const std::string&) { return std::nullopt; });
  };
  auto absolute = build("/cfg", "/dat");
  EXPECT_TRUE(absolute.is_denied("/cfg/chromium/x"));
  EXPECT_TRUE(absolute.is_denied("/dat/keyrings/x"));
  EXPECT_TRUE(absolute.is_denied("/home/ann/.config/chromium/x"));  // the home's default stays
  auto relative = build("cfg", "dat");
  EXPECT_FALSE(relative.is_denied("/home/ann/cfg/chromium/x"));
  EXPECT_TRUE(relative.is_denied("/home/ann/.local/share/kwalletd/x"));
}

// A home that is a link, and a credential folder that is itself a link elsewhere: both real places are
// denied.
TEST(PosixPolicy, ResolvedFormsOfRealFolders) {
  TempDir t;
  std::filesystem::create_directories(t / "real-home/docs");
  std::filesystem::create_directories(t / "vault/ssh");
  std::filesystem::create_directory_symlink(t / "real-home", t / "home");
  std::filesystem::create_directory_symlink(t / "vault/ssh", t / "real-home/.ssh");
  std::filesystem::create_directories(t / "own-real");
  std::filesystem::create_directory_symlink(t / "own-real", t / "own");

  auto ctx = OpsContext::create(
      PathForm::posix, (t / "home").string(), {(t / "own").string()}, [](std::string_view) { return std::nullopt; },
      posix_final_path());
  EXPECT_TRUE(ctx->is_denied((t / "home/.ssh/id").string()));
  EXPECT_TRUE(ctx->is_denied((t / "real-home/.ssh/id").string()));
  EXPECT_TRUE(ctx->is_denied((t / "vault/ssh/known_hosts").string()));
  EXPECT_TRUE(ctx->is_denied((t / "own-real/device.json").string()));
  EXPECT_FALSE(ctx->is_denied((t / "real-home/docs/a.txt").string()));
  EXPECT_EQ(ctx->shell_program(), "/bin/sh");
  EXPECT_EQ(ctx->home(), (t / "home").string());
}

TEST(OpsContextCreate, NativeFormFromTheProcessEnvironment) {
  TempDir t;
  auto ctx = OpsContext::create(t.path(), {t.path() / "missing-own-folder"});
  EXPECT_EQ(ctx->form(), PathForm::posix);
  EXPECT_TRUE(ctx->is_denied((t / ".aws/credentials").string()));
  EXPECT_TRUE(ctx->is_denied((t / "missing-own-folder/x").string()));
  EXPECT_EQ(ctx->resolve("~/a"), (t / "a").string());
}

}  // namespace
}  // namespace tovek::device::ops
