// "read" and "write" against real files, folders and links.
#include <filesystem>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "device/ops/file_request.h"
#include "device/ops/operations.h"
#include "device/ops/path_policy.h"
#include "test_dir.h"

namespace tovek::device::ops {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Runs read_file and write_file against real entries on disk and compares each outcome with an
// exact result or an exact pair of code and message. SetUp gives each test a fresh home folder
// holding a denied .ssh/id and a context built for that home; some tests then replace the context
// with one for another home or without the extra denied folder. The small helpers wrap a path and
// its options in JSON, call the operation and unpack the outcome. After many refusals a test also
// looks at the disk, since a refused write must leave no new file, folder or temporary behind. The
// naming of temporary files is checked on its own, without a context.
class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / ".ssh");
    write_text(home / ".ssh/id", "secret");
    // The third argument adds t/own to the denied places, which WriteRefusals relies on. The
    // callback answers nullopt to whatever it is asked.
    ctx = OpsContext::create(
        PathForm::posix, home.string(), {(t / "own").string()}, [](std::string_view) { return std::nullopt; },
        posix_final_path());
  }
  static boost::json::value args(const boost::json::object& o) { return boost::json::value(o); }
  OpOutcome read(const std::string& path) { return read_file(*ctx, args({{"path", path}})); }
  OpOutcome read(const std::string& path, boost::json::value max) {
    return read_file(*ctx, args({{"path", path}, {"maxBytes", max}}));
  }
  OpOutcome write(const std::string& path, const std::string& content) {
    return write_file(*ctx, args({{"path", path}, {"content", content}}));
  }
  // A failed outcome becomes -1, which no byte count can equal, so the comparison fails with a
  // readable value instead of dereferencing an error.
  static std::int64_t bytes_of(const OpOutcome& r) {
    return r.has_value() ? r->as_object().at("bytes").to_number<std::int64_t>() : -1;
  }
  static std::string content_of(const OpOutcome& r) {
    return r.has_value() ? std::string(r->as_object().at("content").as_string()) : "<failed>";
  }
  static void expect_error(const OpOutcome& r, ResponseCode code, const char* message) {
    // The streamed text is evaluated only when the assertion fails, which is exactly when r holds
    // a value to print. A failure here leaves this helper alone; the calling test goes on.
    ASSERT_FALSE(r.has_value()) << core::json::canonical_json(*r);
    EXPECT_EQ(r.error(), (OpError{code, message}));
  }

  // The order of these members matters: home is initialised from t, so t has to be declared first.
  TempDir t;
  fs::path home = t / "home";
  std::shared_ptr<const OpsContext> ctx;
};

TEST_F(FileOps, ReadsTextAndItsByteCount) {
  write_text(home / "notes.txt", "\xEF\xBB\xBFh\xC3\xA9llo\n");
  // Three spellings of one file: relative to home, with a tilde, and through a folder x that does
  // not exist but is cancelled by the ".." after it.
  for (const char* p : {"notes.txt", "~/notes.txt", "./x/../notes.txt"}) {
    auto r = read(p);
    ASSERT_TRUE(r.has_value()) << p;
    // The byte order mark is kept and counted: 3 bytes for it, 1 for h, 2 for é, 3 for llo and 1
    // for the newline make 10.
    EXPECT_EQ(core::json::canonical_json(*r), "{\"bytes\":10,\"content\":\"\xEF\xBB\xBFh\xC3\xA9llo\\n\"}");
  }
}

TEST_F(FileOps, ReadLimits) {
  write_text(home / "empty", "");
  write_text(home / "small", "12345");
  // 262144 is 256 * 1024, the largest file a read returns; the next file is one byte over.
  write_text(home / "exact", std::string(262144, 'a'));
  write_text(home / "over", std::string(262145, 'a'));
  // Zero is a real limit, not a request for the default: an empty file fits in it, while the five
  // bytes of "small" do not.
  EXPECT_EQ(bytes_of(read("empty", 0)), 0);
  expect_error(read("small", 0), ResponseCode::too_large, "too_large");
  // A file over the limit is refused whole, not cut to its first 4 bytes.
  expect_error(read("small", 4), ResponseCode::too_large, "too_large");
  EXPECT_EQ(bytes_of(read("small", 5)), 5);
  EXPECT_EQ(bytes_of(read("exact")), 262144);
  // maxBytes can only lower the limit. Asking for 10000000 still leaves it at 262144, so the file
  // one byte larger is refused below.
  EXPECT_EQ(bytes_of(read("exact", 10000000)), 262144);
  expect_error(read("over", 10000000), ResponseCode::too_large, "too_large");
  // Anything but a non-negative integer means the default limit.
  for (auto v : {boost::json::value(-5), boost::json::value(1.5), boost::json::value("100"), boost::json::value()}) {
    // This file tells the cases apart: had 1.5 or "100" been taken as a limit of 1 or 100, it
    // would be refused as too large.
    EXPECT_EQ(bytes_of(read("exact", v)), 262144);
  }
}

TEST_F(FileOps, ReadRefusals) {
  // The explicit length keeps the NUL bytes; built from the literal alone, the string would end at
  // the first one.
  write_text(home / "utf16", std::string("\xFF\xFEh\0i\0", 6));
  write_text(home / "nul", std::string("a\0b", 3));
  // A lone E9 at the end opens a UTF-8 sequence that never continues, so the file is refused
  // although it has no NUL.
  write_text(home / "latin1", "caf\xE9");
  fs::create_directories(home / "folder");
  ::mkfifo((home / "fifo").c_str(), 0600);
  expect_error(read("utf16"), ResponseCode::binary, "binary");
  expect_error(read("nul"), ResponseCode::binary, "binary");
  expect_error(read("latin1"), ResponseCode::binary, "binary");
  expect_error(read("folder"), ResponseCode::not_found, "not_a_file");
  // A plain blocking open of a FIFO without a writer would wait forever, so this line also shows
  // that the read comes back.
  expect_error(read("fifo"), ResponseCode::not_found, "not_a_file");
  expect_error(read("missing"), ResponseCode::not_found, "not_found");
  expect_error(read("missing/deeper"), ResponseCode::not_found, "not_found");
  expect_error(read(".ssh/id"), ResponseCode::denied_path, "denied_path");
  expect_error(read(""), ResponseCode::error, "bad_path");
  // C file calls would stop at the NUL and see the file "a", so such a path must be refused before
  // it reaches them.
  expect_error(read(std::string("a\0b", 3)), ResponseCode::error, "bad_path");
  for (const char* bad : {"null", "[]", "\"notes\"", "{}", "{\"path\":5}", "{\"path\":null}"}) {
    expect_error(read_file(*ctx, core::json::parse_strict(bad).value()), ResponseCode::error, "bad_args");
    expect_error(write_file(*ctx, core::json::parse_strict(bad).value()), ResponseCode::error, "bad_args");
  }
  // The path is fine here, so the refusal comes from the content: missing first, then a number
  // instead of a string.
  expect_error(write_file(*ctx, core::json::parse_strict("{\"path\":\"x\"}").value()), ResponseCode::error, "bad_args");
  expect_error(write_file(*ctx, core::json::parse_strict("{\"path\":\"x\",\"content\":1}").value()),
               ResponseCode::error, "bad_args");
}

TEST_F(FileOps, LinkIntoDeniedFolder) {
  fs::create_directory_symlink(home / ".ssh", home / "innocent");
  fs::create_symlink(home / ".ssh/id", home / "link.txt");
  // Nothing in the text "innocent/id" is denied; the refusal depends on where the link leads.
  expect_error(read("innocent/id"), ResponseCode::denied_path, "denied_path");
  expect_error(read("link.txt"), ResponseCode::denied_path, "denied_path");
  expect_error(write("innocent/new.txt", "x"), ResponseCode::denied_path, "denied_path");
  // A link as the last component is refused for being a link, even when its target is denied too,
  // hence "symlink" and not "denied_path".
  expect_error(write("link.txt", "x"), ResponseCode::denied_path, "symlink");
  EXPECT_EQ(read_text(home / ".ssh/id"), "secret");
  EXPECT_FALSE(fs::exists(home / ".ssh/new.txt"));
  // A link to an allowed file can be read, but never written through.
  write_text(home / "real.txt", "real");
  fs::create_symlink(home / "real.txt", home / "alias.txt");
  EXPECT_EQ(content_of(read("alias.txt")), "real");
  expect_error(write("alias.txt", "x"), ResponseCode::denied_path, "symlink");
}

TEST_F(FileOps, HardLinksToDeniedFilesAreRefused) {
  write_text(home / ".netrc", "machine example.com password secret");
  fs::create_directories(home / "docs");
  // The context from SetUp was made before .netrc existed; this one is made with the file in
  // place.
  ctx = OpsContext::create(
      PathForm::posix, home.string(), {}, [](std::string_view) { return std::nullopt; }, posix_final_path());
  for (const char* other_name : {"netrc-copy", "docs/netrc-copy"}) {
    // A hard link is a second name for the same file, with no link to resolve: the path stays
    // docs/netrc-copy however it is resolved. The refusal therefore cannot rest on the name.
    fs::create_hard_link(home / ".netrc", home / other_name);
    expect_error(read(other_name), ResponseCode::denied_path, "denied_path");
  }
}

// A home folder that is a link: a file directly in it is read, and reported where it really lives.
TEST_F(FileOps, ReadsInAHomeThatIsALink) {
  write_text(t / "real-home/notes.txt", "notes");
  fs::create_directory_symlink(t / "real-home", t / "linked-home");
  // The context gets the link's spelling of the home folder, while the second path below uses the
  // real one; both must end at the same final path.
  ctx = OpsContext::create(
      PathForm::posix, (t / "linked-home").string(), {}, [](std::string_view) { return std::nullopt; },
      posix_final_path());
  for (const std::string& path : {std::string("notes.txt"), (t / "real-home/notes.txt").string()}) {
    OpPaths paths;
    auto r = read_file(*ctx, args({{"path", path}}), paths);
    EXPECT_EQ(content_of(r), "notes") << path;
    EXPECT_EQ(paths.final, (t / "real-home/notes.txt").string()) << path;
  }
}

TEST_F(FileOps, WritesCreateFoldersAndReplaceAtomically) {
  auto r = write("a/b/c/new.txt", "h\xC3\xA9");
  ASSERT_TRUE(r.has_value());
  // The count is in bytes, not characters: 1 for h and 2 for é.
  EXPECT_EQ(core::json::canonical_json(*r), "{\"bytes\":3}");
  EXPECT_EQ(read_text(home / "a/b/c/new.txt"), "h\xC3\xA9");

  write_text(home / "keep-mode.sh", "old");
  // 0750 differs from the usual modes of a new file, so finding it after the write shows that the
  // replacement took over the old file's mode.
  fs::permissions(home / "keep-mode.sh", fs::perms(0750));
  ASSERT_TRUE(write("keep-mode.sh", "new").has_value());
  EXPECT_EQ(read_text(home / "keep-mode.sh"), "new");
  EXPECT_EQ(fs::status(home / "keep-mode.sh").permissions() & fs::perms::all, fs::perms(0750));
  for (const auto& e : fs::directory_iterator(home)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  // 1048576 is 1024 * 1024, the largest content a write accepts; one byte more is refused and the
  // target is not created.
  EXPECT_TRUE(write("exactly-1mib", std::string(1048576, 'x')).has_value());
  expect_error(write("/nonexistent-root-folder/../too-big", std::string(1048577, 'x')), ResponseCode::too_large,
               "too_large");
  expect_error(write("too-big", std::string(1048577, 'x')), ResponseCode::too_large, "too_large");
  EXPECT_FALSE(fs::exists(home / "too-big"));
}

TEST_F(FileOps, WriteRefusals) {
  fs::create_directories(home / "folder");
  write_text(home / "file", "f");
  expect_error(write("folder", "x"), ResponseCode::error, "is_dir");
  expect_error(write("/", "x"), ResponseCode::error, "bad_path");
  // The file does not exist yet, so its folder decides. deploy.key below lies directly in the home
  // folder, where other writes succeed, so there its own name decides.
  expect_error(write(".ssh/authorized_keys", "x"), ResponseCode::denied_path, "denied_path");
  expect_error(write("deploy.key", "x"), ResponseCode::denied_path, "denied_path");
  expect_error(write((t / "own/device.json").string(), "x"), ResponseCode::denied_path, "denied_path");
  // A regular file stands where a parent folder is needed, so the folder cannot be made.
  expect_error(write("file/below", "x"), ResponseCode::error, "io_error");
  expect_error(write("", "x"), ResponseCode::error, "bad_path");
  // A dangling link as the nearest existing ancestor cannot be resolved.
  fs::create_directory_symlink(home / "gone", home / "dangling");
  expect_error(write("dangling/x/y.txt", "x"), ResponseCode::not_found, "not_found");
  // A read-only folder: the temporary file cannot be made; nothing is left behind.
  if (::geteuid() != 0) {
    fs::create_directories(home / "ro");
    // Mode 0555 takes away the right to create entries. Root ignores these bits, which is why the
    // block is skipped for it.
    fs::permissions(home / "ro", fs::perms(0555));
    expect_error(write("ro/x.txt", "x"), ResponseCode::error, "io_error");
    fs::permissions(home / "ro", fs::perms(0755));
    EXPECT_TRUE(fs::is_empty(home / "ro"));
  }
}

TEST_F(FileOps, LinkedParentFolderIntoDeniedFolder) {
  // A parent folder that is a link into the denied folder: the resolved parent is denied.
  fs::create_directory_symlink(home / ".ssh", home / "docs");
  // docs/sub does not exist, so a write would have to create it. The check must come before that:
  // a later one would still refuse, but leave an empty sub inside .ssh.
  expect_error(write("docs/sub/x.txt", "x"), ResponseCode::denied_path, "denied_path");
  EXPECT_FALSE(fs::exists(home / ".ssh/sub"));
}

TEST_F(FileOps, WriteRefusesTargetsThatAreNotOrdinaryFiles) {
  // A FIFO and a Unix socket (think of a session bus or a keyring socket) stay what they are.
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (home / "sock").string();
  // Strictly less leaves room for the closing NUL. copy does not write one; it comes from the
  // zeroed addr.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A rename over a FIFO or socket would succeed and put an ordinary file in its place, so the
  // type has to be checked first.
  for (const char* target : {"fifo", "sock"}) {
    expect_error(write(target, "x"), ResponseCode::error, "not_a_file");
  }
  ::close(sock);
  EXPECT_EQ(fs::status(home / "fifo").type(), fs::file_type::fifo);
  // Closing a bound Unix socket does not remove its name, so the entry is still there to examine.
  EXPECT_EQ(fs::status(home / "sock").type(), fs::file_type::socket);
  for (const auto& e : fs::directory_iterator(home)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(FileOps, LongNamesAreWritten) {
  // The temporary sibling's name is cut to fit; the target's own name only has to fit itself.
  for (const std::string& name : {std::string(233, 'n'), std::string(234, 'n'), std::string(255, 'n'), "a" + [] {
                                    std::string s;
                                    for (int i = 0; i < 127; ++i) s += "\xC3\xA9";
                                    return s;
                                  }()}) {
    auto r = write(name, "long");
    ASSERT_TRUE(r.has_value()) << name.size() << ": " << r.error().message;
    EXPECT_EQ(read_text(home / name), "long");
    EXPECT_EQ(content_of(read(name)), "long");
  }
  // One byte past the limit the target's own name no longer fits, and shortening the temporary
  // name cannot help.
  expect_error(write(std::string(256, 'n'), "x"), ResponseCode::error, "io_error");
  for (const auto& e : fs::directory_iterator(home)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST(TemporaryName, FitsTheLongestNameInBothSystemsUnits) {
  const std::string digits = "0123456789abcdef";
  EXPECT_EQ(temporary_name("notes.txt", digits, NameUnits::bytes), ".notes.txt.0123456789abcdef.tmp");
  const std::string fits(233, 'n');
  EXPECT_EQ(temporary_name(fits, digits, NameUnits::bytes), "." + fits + "." + digits + ".tmp");
  // Only the target's part is cut; the digits and ".tmp" stay whole. Here "xyz" drops out and the
  // result equals the one above.
  EXPECT_EQ(temporary_name(fits + "xyz", digits, NameUnits::bytes), "." + fits + "." + digits + ".tmp");
  // Cut at a character boundary: "é" is two bytes but one UTF-16 unit, an emoji four bytes and two units.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  // 233 bytes would split the 117th é, so the cut falls back to 116 characters, 232 bytes.
  const std::string cut_bytes = temporary_name(accents, digits, NameUnits::bytes);
  EXPECT_EQ(cut_bytes, "." + accents.substr(0, 232) + "." + digits + ".tmp");
  EXPECT_EQ(temporary_name(accents, digits, NameUnits::utf16), "." + accents.substr(0, 2 * 200) + "." + digits + ".tmp")
      << "200 units fit";
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\xF0\x9F\x98\x80";
  // Each emoji takes two units, so 116 of them use 232 of the 233 and another would not fit. In
  // bytes, below, 58 of them also make 232.
  EXPECT_EQ(temporary_name(emoji, digits, NameUnits::utf16), "." + emoji.substr(0, 4 * 116) + "." + digits + ".tmp");
  EXPECT_EQ(temporary_name(emoji, digits, NameUnits::bytes), "." + emoji.substr(0, 4 * 58) + "." + digits + ".tmp");
}

// Every entry of the table the policy is built from, and each Flatpak application's browser folders
// whatever the application is called.
TEST_F(FileOps, CredentialPlacesOfTheTableAreDenied) {
  const auto table = posix_deny_table();
  std::vector<fs::path> denied;
  for (auto e : table.home) denied.push_back(home / std::string(e));
  for (auto e : table.config) denied.push_back(home / ".config" / std::string(e));
  for (auto e : table.data) denied.push_back(home / ".local/share" / std::string(e));
  for (const char* app : {"org.mozilla.firefox", "com.example.AnyBrowser"}) {
    for (auto e : table.per_app) denied.push_back(home / std::string(table.apps_folder) / app / std::string(e));
  }
  // Made before the loop writes the places, so their refusal does not depend on the files having
  // existed at this point.
  ctx = OpsContext::create(
      PathForm::posix, home.string(), {}, [](std::string_view) { return std::nullopt; }, posix_final_path());
  for (const auto& place : denied) {
    // Each place becomes a folder here, so the refusal has to cover what lies below an entry as
    // well as the entry itself, which is_denied checks.
    write_text(place / "inside", "secret");
    expect_error(read((place / "inside").string()), ResponseCode::denied_path, "denied_path");
    expect_error(write((place / "new").string(), "x"), ResponseCode::denied_path, "denied_path");
    EXPECT_TRUE(ctx->is_denied(place.string())) << place;
  }
  // Near misses that must stay usable: .netrc-notes starts with the denied name .netrc, yet is a
  // different file, so matching by text prefix would refuse too much.
  for (const char* allowed : {".var/app/org.mozilla.firefox/cache/x", ".var/app/x", "snap/firefox/common/notes",
                              ".config/ghost", ".docker/daemon.json", ".netrc-notes"}) {
    write_text(home / allowed, "ok");
    EXPECT_EQ(content_of(read(allowed)), "ok") << allowed;
  }
}

}  // namespace
}  // namespace tovek::device::ops
