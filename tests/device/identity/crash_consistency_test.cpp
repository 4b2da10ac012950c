// The identity record and the key file survive the process being killed at any moment.
//
// A child process loops over the writers of the record (key creation, storing a pairing target,
// marking it paired, clearing it, pausing, forgetting), announcing each change on a pipe before it
// starts it and again when it is done. The parent kills it with SIGKILL at a random moment, then looks
// at the folder: the record is the one before the change in flight or the one after it, byte for byte,
// and a record that names a key file has one that holds exactly that key. The next child starts from
// whatever the last one left, as the program does after a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base64url.h"
#include "core/bytes.h"
#include "core/diagnostics.h"
#include "core/utf8.h"
#include "device/client/forget.h"
#include "device/commands/device_commands.h"
#include "device/device_state.h"
#include "device/identity/support.h"
#include "device/key_operations.h"
#include "platform/linux/key_file_protector.h"

namespace tovek::device {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 1000;
constexpr std::string_view kEntropy = "com.tovek.desktop.test.device-key";
// The text a change announces when the file it leads to is deleted.
constexpr std::string_view kNoFile = "-";
// The text a key creation announces: the record it leads to depends on the new key.
constexpr std::string_view kNewKey = "key";

KeyStores file_key_stores() {
  return KeyStores{
      .secret_store = nullptr,
      .secret_store_kind = KeyStoreKind::secret_service,
      .key_protector = platform::linux_os::make_key_file_protector({"00112233445566778899aabbccddeeff", "1000"}),
      .service_name = "com.tovek.desktop.test.device",
      .entropy = std::string(kEntropy)};
}

std::shared_ptr<DeviceState> open_state(const fs::path& folder) {
  return create_device_state(DeviceStateConfig{
      .data_folder = folder,
      .home = folder,
      .own_folders = {folder},
      .version = "1.0.0",
      .key_stores = file_key_stores(),
      .request_signer_keys = RequestSignerKeys{},
      .hostname = std::string("host"),
      .ops = ops::OpsContext::create(ops::PathForm::posix, "/home/nobody", {}, nullptr, nullptr),
  });
}

std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// What "device.json" holds for a record: its text, or kNoFile for the empty record.
std::string file_text_of(const DeviceIdentity& record) {
  return record.empty() ? std::string(kNoFile) : serialize_identity(record);
}

// One line, written whole (far below the pipe's atomic size), so a kill never leaves half a line.
void say(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
}

// The child: changes the record until it is killed. Announces "B <change> <hex of the file after>"
// before each change and "E <hex of the file after>" once it is done (a new key's record is only known
// then); "X <what>" and exit on anything unexpected.
[[noreturn]] void run_writer(const fs::path& folder, int fd, unsigned seed) {
  core::set_diagnostics_sink([](std::string_view) {});
  std::mt19937 random(seed);
  auto state = open_state(folder);
  const DeviceRegistration registration{.state = state, .link_slot = nullptr, .activity = nullptr, .running = nullptr};
  auto fail = [&](const std::string& what) {
    say(fd, "X " + what);
    ::_exit(2);
  };
  auto change = [&](std::string_view name, std::string_view after, auto&& run) {
    say(fd, "B " + std::string(name) + " " + hex(after));
    run();
    say(fd, "E " + hex(file_text_of(snapshot_identity(*state))));
  };
  for (unsigned n = 0;; ++n) {
    const DeviceIdentity now = snapshot_identity(*state);
    DeviceIdentity after = now;
    if (!now.keyed()) {
      change("key", kNewKey, [&] {
        if (auto made = ensure_device_key(*state); !made)
          fail("ensure_device_key: " + std::string(to_text(made.error())));
      });
    } else if (auto key = load_device_key(*state); !key) {
      // An earlier forget was cut short after the key went: finish it.
      if (key.error() != KeyError::key_missing) {
        fail("load_device_key: " + std::string(to_text(key.error())));
      }
      after = DeviceIdentity{};
      after.paused = now.paused;
      change("forget", file_text_of(after), [&] { forget_device(*state); });
    } else if (!now.device_id || (now.paired && random() % 4 == 0)) {
      after.device_id = "desk-" + std::to_string(n % 50);
      after.gateway_url = "wss://gw" + std::to_string(n % 3) + ".tovek.example/device";
      after.paired = false;
      change("target", file_text_of(after), [&] {
        auto stored = update_identity(*state, [&](DeviceIdentity& record) {
          record.device_id = after.device_id;
          record.gateway_url = after.gateway_url;
          record.paired = false;
        });
        if (!stored) fail("store target: " + std::string(to_text(stored.error())));
      });
    } else if (!now.paired) {
      if (random() % 4 == 0) {
        after.device_id.reset();
        after.gateway_url.reset();
        change("clear", file_text_of(after), [&] {
          if (!clear_pairing(*state)) fail("clear_pairing");
        });
      } else {
        after.paired = true;
        change("paired", file_text_of(after), [&] {
          if (!mark_paired(*state)) fail("mark_paired");
        });
      }
    } else if (random() % 3 == 0) {
      after = DeviceIdentity{};
      after.paused = now.paused;
      change("forget", file_text_of(after), [&] { forget_device(*state); });
    } else {
      after.paused = !now.paused;
      change("pause", file_text_of(after), [&] {
        if (!set_paused(&registration, after.paused)) fail("set_paused");
      });
    }
  }
}

struct Line {
  char kind;         // 'B', 'E' or 'X'
  std::string name;  // B: the change
  std::string text;  // B and E: the file text after the change (or kNoFile, kNewKey); X: what went wrong
};

// Reads whole lines from the pipe until it ends.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<Line> next() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string body = end > 2 ? buffer_.substr(2, end - 2) : std::string();
        Line line{buffer_[0], {}, {}};
        buffer_.erase(0, end + 1);
        if (line.kind == 'B') {
          const auto space = body.find(' ');
          line.name = body.substr(0, space);
          body = space == std::string::npos ? std::string() : body.substr(space + 1);
        }
        line.text = line.kind == 'X' ? body : unhex(body);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

std::optional<std::string> as_file(const std::string& text) {
  return text == kNoFile ? std::nullopt : std::optional<std::string>(text);
}

std::optional<std::string> file_or_none(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return testing::read_text(path);
}

// The key the key file holds, when it is the record's: opened as the key loader opens it, here with
// small reads only, so that the test process stays small and its rounds quick.
std::expected<DeviceKey, std::string> key_in_file(const fs::path& folder, const DeviceIdentity& record) {
  const fs::path path = folder / kKeyFileName;
  if (!fs::exists(path)) return std::unexpected(std::string("key_missing"));
  const std::string text = testing::read_text(path);
  auto sealed = core::base64url_decode(core::utf8::trim_white_space(text));
  if (!sealed) return std::unexpected(std::string("key_corrupt"));
  auto secret = file_key_stores().key_protector->unprotect(*sealed, core::as_bytes(kEntropy));
  if (!secret) return std::unexpected(std::string("key_corrupt"));
  auto seed = core::base64url_decode_secret(secret->text());
  auto key = seed ? DeviceKey::from_seed(seed->view()) : std::nullopt;
  if (!key) return std::unexpected(std::string("key_corrupt"));
  if (!record.public_key || key->public_key_text() != *record.public_key) {
    return std::unexpected(std::string("key_mismatch"));
  }
  return std::move(*key);
}

TEST(CrashConsistency, TheRecordAndTheKeyFileAreOldOrNewWheneverTheProcessIsKilled) {
  // A file system in memory where there is one: the kill, not the disk, is what is tested, and the
  // rounds stay quick.
  const fs::path base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                        : fs::temp_directory_path();
  std::string pattern = (base / "tovek-crash-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  struct RemoveAtEnd {
    fs::path path;
    ~RemoveAtEnd() { fs::remove_all(path); }
  } remove_at_end{root};
  const fs::path folder = root / "data";
  const fs::path record_path = folder / kIdentityFileName;

  std::mt19937 random(20240611);
  // The record as the last finished change left it (what the parent last saw on disk).
  std::optional<std::string> settled;
  // A forget cut short after deleting the key leaves the old record without its key file until the
  // next child finishes it.
  bool key_may_be_gone = false;
  double op_us = 200;  // running estimate of one change's length, to spread the kills over it
  int killed_in_flight = 0;
  int found_new = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      run_writer(folder, fds[1], static_cast<unsigned>(round));
    }
    ::close(fds[1]);
    // A failed assertion below still ends the writer.
    struct Reap {
      pid_t pid;
      ~Reap() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
      }
    } reap{child};
    LineReader reader(fds[0]);

    // Let it start a few changes, then kill it somewhere inside (or just past) the last one seen.
    const int changes = 1 + static_cast<int>(random() % 6);
    std::vector<Line> lines;
    int begun = 0;
    auto started = std::chrono::steady_clock::now();
    while (begun < changes) {
      auto line = reader.next();
      ASSERT_TRUE(line) << "the writer ended before it was killed";
      ASSERT_NE(line->kind, 'X') << line->text;
      if (line->kind == 'B') {
        ++begun;
        const auto now = std::chrono::steady_clock::now();
        if (begun > 1) {
          const double us = std::chrono::duration<double, std::micro>(now - started).count();
          op_us = 0.9 * op_us + 0.1 * us;
        }
        started = now;
      }
      lines.push_back(std::move(*line));
    }
    const auto wait = std::chrono::microseconds(random() % static_cast<unsigned>(2 * op_us + 1));
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    reap.pid = -1;
    // Whatever it managed to say before it died.
    while (auto line = reader.next()) lines.push_back(std::move(*line));
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own";

    // The record before the change it died in (the last one it finished, or what the round began
    // with), and that change.
    std::optional<Line> in_flight;
    for (const Line& line : lines) {
      ASSERT_NE(line.kind, 'X') << line.text;
      if (line.kind == 'B') {
        in_flight = line;
      } else {
        settled = as_file(line.text);
        in_flight.reset();
      }
    }

    const std::optional<std::string> now = file_or_none(record_path);
    ASSERT_TRUE(!now || !now->empty()) << "an empty record file";
    const auto parsed = now ? parse_identity(*now) : std::optional<DeviceIdentity>(DeviceIdentity{});
    ASSERT_TRUE(parsed) << "a record that does not read: " << *now;

    const bool is_old = now == settled;
    bool is_new = false;
    if (in_flight && in_flight->name == "key") {
      // The new record is the old one with the new key's members; the key is the one in the key file.
      if (!is_old && parsed->keyed()) {
        DeviceIdentity expected = settled ? parse_identity(*settled).value_or(DeviceIdentity{}) : DeviceIdentity{};
        auto key = key_in_file(folder, *parsed);
        ASSERT_TRUE(key) << "a new key's record without its key file: " << key.error();
        expected.public_key = key->public_key_text();
        expected.key_id = key->key_id();
        expected.key_store = KeyStoreKind::dpapi;
        expected.device_id.reset();
        expected.gateway_url.reset();
        expected.paired = false;
        is_new = now == std::optional<std::string>(serialize_identity(expected));
      }
    } else if (in_flight) {
      is_new = now == as_file(in_flight->text);
    }
    ASSERT_TRUE(is_old || is_new) << "neither the old nor the new record:\n"
                                  << now.value_or("(none)") << "\nold:\n"
                                  << settled.value_or("(none)")
                                  << "\nin flight: " << (in_flight ? in_flight->name : "nothing");
    if (in_flight) ++killed_in_flight;
    if (in_flight && !is_old) ++found_new;

    // A record that names the key file has that key in it. A forget deletes the key before it empties
    // the record, so one cut short in between leaves the old record without a key file, until the next
    // child's forget completes it.
    if (parsed->keyed() && parsed->key_store == KeyStoreKind::dpapi) {
      auto key = key_in_file(folder, *parsed);
      if (key) {
        key_may_be_gone = false;
      } else {
        ASSERT_EQ(key.error(), "key_missing") << "a key file that does not hold the record's key";
        ASSERT_TRUE((in_flight && in_flight->name == "forget" && is_old) || key_may_be_gone)
            << "a keyed record lost its key file";
        key_may_be_gone = true;
      }
    } else {
      key_may_be_gone = false;
    }
    settled = now;
  }
  std::printf("%d rounds: %d killed inside a change, %d of them after its record was written\n", kRounds,
              killed_in_flight, found_new);
}

}  // namespace
}  // namespace tovek::device
