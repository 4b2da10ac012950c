// The device key with the Secret Service of a private session (gnome-keyring).
#include "device/key_operations.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base64url.h"
#include "device/identity/support.h"

namespace tovek::device {
namespace {

using testing::CapturedDiagnostics;
using testing::files_containing;
using testing::read_text;
using testing::StderrToFile;
using testing::TempFolder;

class KeyStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<DeviceState> open_state() {
    return create_device_state(DeviceStateConfig{
        .data_folder = tmp_.path() / "data",
        .home = tmp_.path(),
        .own_folders = {tmp_.path() / "data"},
        .version = "1.0.0",
        .key_stores = std::nullopt,  // the real Secret Service
        .request_signer_keys = RequestSignerKeys{},
        .hostname = std::string("host"),
        .ops = nullptr,
    });
  }
  platform::SecretStore& store(DeviceState& state) { return *state.key_stores.secret_store; }

  TempFolder tmp_;
};

TEST_F(KeyStoreTest, CreatesOnceStoresInTheSecretServiceAndLoadsAfterARestart) {
  StderrToFile err(tmp_.path() / "stderr.txt");
  auto state = open_state();

  // Two callers at once on a fresh installation get one key.
  std::expected<PublicKeyTexts, KeyError> a, b;
  std::thread ta([&] { a = ensure_device_key(*state); });
  std::thread tb([&] { b = ensure_device_key(*state); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << to_text(a.error());
  ASSERT_TRUE(b) << to_text(b.error());
  EXPECT_EQ(a->public_key, b->public_key);
  EXPECT_EQ(a->key_id, b->key_id);
  EXPECT_EQ(a->public_key.size(), 43u);
  EXPECT_EQ(a->key_id.size(), 16u);

  const DeviceIdentity record = load_identity(state->data_folder);
  EXPECT_EQ(record.key_store, KeyStoreKind::secret_service);
  EXPECT_EQ(record.public_key, a->public_key);
  EXPECT_EQ(record.key_id, a->key_id);
  EXPECT_FALSE(std::filesystem::exists(state->data_folder / "device-key"));

  // The creating state has it cached; a new process reads it from the store.
  auto cached = load_device_key(*state);
  ASSERT_TRUE(cached) << to_text(cached.error());
  auto restarted = open_state();
  auto loaded = load_device_key(*restarted);
  ASSERT_TRUE(loaded) << to_text(loaded.error());
  EXPECT_EQ(loaded->public_key_text(), a->public_key);
  EXPECT_EQ(loaded->key_id(), a->key_id);
  const std::string message = "hello";
  auto public_key = core::Ed25519PublicKey::from_bytes(*core::base64url_decode(a->public_key));
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(public_key->verify(core::as_bytes(message), loaded->sign(core::as_bytes(message))));

  // The secret is in the keyring only: not on standard error, not in any other file.
  const std::string secret(loaded->secret_text().text());
  EXPECT_EQ(err.finish().find(secret), std::string::npos);
  const char* root = std::getenv("TOVEK_SESSION_ROOT");
  ASSERT_NE(root, nullptr);
  const auto keyrings = std::filesystem::path(root) / "home" / ".local" / "share" / "keyrings";
  EXPECT_EQ(files_containing(root, secret, keyrings), std::vector<std::filesystem::path>{});
  EXPECT_EQ(files_containing(tmp_.path(), secret), std::vector<std::filesystem::path>{});
}

TEST_F(KeyStoreTest, ALoadedKeyOutlivesItsStoreEntryUntilDeleted) {
  auto state = open_state();
  auto created = ensure_device_key(*state);
  ASSERT_TRUE(created) << to_text(created.error());
  auto reader = open_state();
  ASSERT_TRUE(load_device_key(*reader));

  ASSERT_TRUE(store(*reader).remove(reader->key_stores.service_name, created->key_id));
  auto again = load_device_key(*reader);
  ASSERT_TRUE(again) << to_text(again.error());
  EXPECT_EQ(again->public_key_text(), created->public_key);
  // Without the cache the missing entry shows.
  EXPECT_EQ(to_text(load_device_key(*open_state()).error()), "key_missing");

  // Deleting the key empties the cache; a missing entry is not worth a message.
  CapturedDiagnostics diags;
  delete_device_key(*reader, snapshot_identity(*reader));
  EXPECT_TRUE(diags.lines().empty());
  EXPECT_FALSE(reader->key_slot.get());
  EXPECT_EQ(to_text(load_device_key(*reader).error()), "key_missing");
}

TEST_F(KeyStoreTest, DeletionRemovesTheEntry) {
  auto state = open_state();
  auto created = ensure_device_key(*state);
  ASSERT_TRUE(created);
  delete_device_key(*state, snapshot_identity(*state));
  auto read = store(*state).read(state->key_stores.service_name, created->key_id);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, platform::SecretStoreFailure::not_found);
}

TEST_F(KeyStoreTest, DamagedOrForeignSecretsAreRefused) {
  auto state = open_state();
  auto created = ensure_device_key(*state);
  ASSERT_TRUE(created);
  const std::string service = state->key_stores.service_name;

  struct Case {
    std::string secret;
    const char* code;
  };
  const std::string other_key(DeviceKey::generate()->secret_text().text());
  const Case cases[] = {
      {core::base64url_encode(core::Bytes(31, 7)), "key_corrupt"},
      {core::base64url_encode(core::Bytes(33, 7)), "key_corrupt"},
      {"not*base64", "key_corrupt"},
      {"", "key_corrupt"},
      {other_key, "key_mismatch"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store(*state).store(service, created->key_id, core::as_bytes(c.secret)));
    EXPECT_EQ(to_text(load_device_key(*open_state()).error()), c.code) << c.secret;
  }

  // White space around a good secret is fine.
  auto good = load_device_key(*state);  // cached from creation
  ASSERT_TRUE(good);
  const std::string padded = " " + std::string(good->secret_text().text()) + "\n";
  ASSERT_TRUE(store(*state).store(service, created->key_id, core::as_bytes(padded)));
  EXPECT_TRUE(load_device_key(*open_state()));
}

TEST_F(KeyStoreTest, RecordProblemsAreReportedWithoutChangingIt) {
  auto state = open_state();
  EXPECT_EQ(to_text(load_device_key(*state).error()), "no_key");
  ASSERT_TRUE(ensure_device_key(*state));

  // An edited public key no longer matches the stored secret; the record stays as it is.
  const auto path = state->data_folder / "device.json";
  DeviceIdentity edited = load_identity(state->data_folder);
  edited.public_key = core::base64url_encode(core::Bytes(32, 9));
  ASSERT_TRUE(save_identity(state->data_folder, edited));
  const std::string before = read_text(path);
  EXPECT_EQ(to_text(load_device_key(*open_state()).error()), "key_mismatch");
  EXPECT_EQ(read_text(path), before);

  // "file" is never a usable store here.
  edited.key_store = KeyStoreKind::file;
  ASSERT_TRUE(save_identity(state->data_folder, edited));
  EXPECT_EQ(to_text(load_device_key(*open_state()).error()), "key_missing");
}

TEST_F(KeyStoreTest, AKeyedRecordIsReturnedUncheckedAndANewKeyStartsANewPairing) {
  auto state = open_state();
  DeviceIdentity keyed;
  keyed.public_key = "recorded";
  keyed.key_id = "recorded-id";
  keyed.key_store = KeyStoreKind::credential_manager;
  keyed.device_id = "dev";
  keyed.paired = true;
  {
    std::lock_guard lock(state->identity_mutex);
    state->identity = keyed;
  }
  auto same = ensure_device_key(*state);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->public_key, "recorded");
  EXPECT_EQ(same->key_id, "recorded-id");

  DeviceIdentity pairing;
  pairing.device_id = "dev";
  pairing.gateway_url = "wss://gw.example/";
  pairing.paired = true;
  pairing.paused = true;
  {
    std::lock_guard lock(state->identity_mutex);
    state->identity = pairing;
  }
  auto fresh = ensure_device_key(*state);
  ASSERT_TRUE(fresh);
  const DeviceIdentity now = snapshot_identity(*state);
  EXPECT_EQ(now.public_key, fresh->public_key);
  EXPECT_FALSE(now.device_id);
  EXPECT_FALSE(now.gateway_url);
  EXPECT_FALSE(now.paired);
  EXPECT_TRUE(now.paused);
  EXPECT_EQ(load_identity(state->data_folder), now);
}

TEST_F(KeyStoreTest, AFailedRecordSaveGivesStoreFailed) {
  auto state = open_state();
  testing::write_text(state->data_folder, "a file in the folder's place");
  CapturedDiagnostics diags;
  auto created = ensure_device_key(*state);
  ASSERT_FALSE(created);
  EXPECT_EQ(to_text(created.error()), "store_failed");
  const auto lines = diags.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("could not store the device identity: ")) << lines[0];
}

}  // namespace
}  // namespace tovek::device
