// The device key when the session bus offers no usable Secret Service: the protected key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "build_config/build_config.h"
#include "core/base64url.h"
#include "device/identity/support.h"
#include "device/key_operations.h"
#include "platform/linux/key_file_protector.h"

namespace tovek::device {
namespace {

using testing::CapturedDiagnostics;
using testing::files_containing;
using testing::read_text;
using testing::StderrToFile;
using testing::TempFolder;
using testing::write_text;

class KeyFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<DeviceState> open_state(std::function<void(std::string_view)> tell_user = {}) {
    auto state = create_device_state(DeviceStateConfig{
        .data_folder = data(),
        .home = tmp_.path(),
        .own_folders = {data()},
        .version = "1.0.0",
        .key_stores = std::nullopt,  // the platform's: the bus has no working keyring
        .request_signer_keys = RequestSignerKeys{},
        .hostname = std::string("host"),
        .ops = nullptr,
    });
    state->tell_user = std::move(tell_user);
    return state;
  }
  std::filesystem::path data() const { return tmp_.path() / "data"; }
  std::filesystem::path key_file() const { return data() / "device-key"; }

  // Creates the key through the fallback and returns its texts.
  PublicKeyTexts create() {
    auto state = open_state();
    auto created = ensure_device_key(*state);
    EXPECT_TRUE(created) << to_text(created.error());
    return created.value_or(PublicKeyTexts{});
  }

  TempFolder tmp_;
};

TEST_F(KeyFileTest, FallsBackToAProtectedFileThatLoadsAfterARestart) {
  StderrToFile err(tmp_.path() / "stderr.txt");
  CapturedDiagnostics diags;
  auto state = open_state();
  auto created = ensure_device_key(*state);
  ASSERT_TRUE(created) << to_text(created.error());

  const auto lines = diags.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("os key store unavailable, keeping the device key in a protected file: "))
      << lines[0];
  EXPECT_GT(lines[0].size(),
            std::string_view("os key store unavailable, keeping the device key in a protected file: ").size());

  const DeviceIdentity record = load_identity(data());
  EXPECT_EQ(record.key_store, KeyStoreKind::dpapi);
  EXPECT_EQ(record.public_key, created->public_key);

  // base64url of the protected bytes, nothing else, readable by the owner only.
  const std::string content = read_text(key_file());
  EXPECT_TRUE(core::base64url_decode(content).has_value()) << content;
  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto loaded = load_device_key(*open_state());
  ASSERT_TRUE(loaded) << to_text(loaded.error());
  EXPECT_EQ(loaded->public_key_text(), created->public_key);

  // The secret text appears nowhere: not in the key file, the record, or on standard error.
  const std::string secret(loaded->secret_text().text());
  EXPECT_EQ(err.finish().find(secret), std::string::npos);
  const char* root = std::getenv("TOVEK_SESSION_ROOT");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(files_containing(root, secret), std::vector<std::filesystem::path>{});

  // Forgetting removes the file and empties the cache.
  delete_device_key(*state, snapshot_identity(*state));
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  EXPECT_FALSE(state->key_slot.get());
  EXPECT_EQ(to_text(load_device_key(*state).error()), "key_missing");
}

TEST_F(KeyFileTest, WhiteSpaceAroundTheContentIsFine) {
  const PublicKeyTexts created = create();
  const std::string content = read_text(key_file());
  write_text(key_file(), content + "\n");
  auto loaded = load_device_key(*open_state());
  ASSERT_TRUE(loaded) << to_text(loaded.error());
  EXPECT_EQ(loaded->public_key_text(), created.public_key);
  write_text(key_file(), "\r\n " + content + " \t\r\n");
  EXPECT_TRUE(load_device_key(*open_state()));
}

TEST_F(KeyFileTest, DamagedMissingAndForeignFiles) {
  create();
  const std::string content = read_text(key_file());
  auto protected_bytes = *core::base64url_decode(content);

  // The same secret protected for another computer or another user.
  auto foreign = [&](platform::linux_os::KeyFileBinding binding) {
    auto mine = platform::make_user_data_protector();
    auto plain = mine->unprotect(protected_bytes, core::as_bytes(build_config::kKeyFileEntropy));
    EXPECT_TRUE(plain);
    auto other = platform::linux_os::make_key_file_protector(std::move(binding));
    return core::base64url_encode(*other->protect(plain->view(), core::as_bytes(build_config::kKeyFileEntropy)));
  };
  const auto me = *platform::linux_os::current_key_file_binding();
  auto flipped = protected_bytes;
  flipped[flipped.size() - 20] ^= 0x01;  // inside the ciphertext
  auto truncated = protected_bytes;
  truncated.resize(40);

  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: a folder in the file's place
    const char* code;
  };
  const Case cases[] = {
      {"not base64url", std::string("not base64url!"), "key_corrupt"},
      {"padded", content + "=", "key_corrupt"},
      {"bit flipped", core::base64url_encode(flipped), "key_corrupt"},
      {"truncated", core::base64url_encode(truncated), "key_corrupt"},
      {"empty", std::string(), "key_corrupt"},
      {"not UTF-8", std::string("\xff\xfe"), "key_missing"},
      {"unreadable", std::nullopt, "key_missing"},
      {"another computer", foreign({std::string(32, 'f'), me.user_id}), "key_store_locked"},
      {"another user", foreign({me.machine_id, me.user_id + "1"}), "key_store_locked"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(key_file());
    if (c.content) {
      write_text(key_file(), *c.content);
    } else {
      std::filesystem::create_directories(key_file() / "inside");
    }
    auto loaded = load_device_key(*open_state());
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(to_text(loaded.error()), c.code) << c.name;
  }
  std::filesystem::remove_all(key_file());
  EXPECT_EQ(to_text(load_device_key(*open_state()).error()), "key_missing");
}

// A key no retry can mend is said once per run, with the remedy, on standard error and to the user.
TEST_F(KeyFileTest, AnUnusableKeyIsToldOncePerRunWithTheRemedy) {
  create();
  const std::string content = read_text(key_file());
  const auto me = *platform::linux_os::current_key_file_binding();
  auto mine = platform::make_user_data_protector();
  auto plain = mine->unprotect(*core::base64url_decode(content), core::as_bytes(build_config::kKeyFileEntropy));
  ASSERT_TRUE(plain);
  auto other = platform::linux_os::make_key_file_protector({std::string(32, 'f'), me.user_id});
  const std::string foreign =
      core::base64url_encode(*other->protect(plain->view(), core::as_bytes(build_config::kKeyFileEntropy)));

  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool told;
  };
  const Case cases[] = {
      {"damaged", std::string("not base64url!"), true},
      {"protected on another computer", foreign, true},
      {"missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(key_file());
    if (c.content) write_text(key_file(), *c.content);
    CapturedDiagnostics diags;
    std::vector<std::string> told;
    auto state = open_state([&](std::string_view text) { told.emplace_back(text); });
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(load_device_key(*state)) << c.name;
    const std::vector<std::string> expected =
        c.told ? std::vector<std::string>{std::string(kKeyDamageText)} : std::vector<std::string>{};
    EXPECT_EQ(diags.lines(), expected) << c.name;
    EXPECT_EQ(told, expected) << c.name;
  }
  EXPECT_TRUE(std::string(kKeyDamageText).ends_with("choose Forget, then pair this computer again"));
}

TEST_F(KeyFileTest, AnUnwritableKeyFileFailsCreation) {
  std::filesystem::create_directories(key_file() / "inside");  // the rename cannot replace a folder
  CapturedDiagnostics diags;
  auto state = open_state();
  auto created = ensure_device_key(*state);
  ASSERT_FALSE(created);
  EXPECT_EQ(to_text(created.error()), "key_store_failed");
  EXPECT_EQ(snapshot_identity(*state), DeviceIdentity{});
  EXPECT_FALSE(std::filesystem::exists(data() / "device.json"));
}

}  // namespace
}  // namespace tovek::device
