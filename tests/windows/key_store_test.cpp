// The device key with the real Credential Manager and DPAPI (under Wine: real round trips; what Wine
// cannot show is that another user is locked out).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "device/device_state.h"
#include "device/key_operations.h"
#include "platform/data_protection.h"
#include "platform/secret_store.h"
#include "platform/windows/credential_store.h"
#include "windows/support.h"

namespace tovek::device {
namespace {

using windows_test::TempDir;

// A credential store that refuses everything, to reach the protected key file.
class RefusingStore : public platform::SecretStore {
 public:
  std::expected<void, platform::SecretStoreError> store(std::string_view, std::string_view, core::ByteView) override {
    return std::unexpected(platform::SecretStoreError{platform::SecretStoreFailure::unavailable, "refused"});
  }
  std::expected<core::SecretBytes, platform::SecretStoreError> read(std::string_view, std::string_view) override {
    return std::unexpected(platform::SecretStoreError{platform::SecretStoreFailure::unavailable, "refused"});
  }
  std::expected<void, platform::SecretStoreError> remove(std::string_view, std::string_view) override {
    return std::unexpected(platform::SecretStoreError{platform::SecretStoreFailure::unavailable, "refused"});
  }
};

core::ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

class KeyStoreTest : public ::testing::Test {
 protected:
  KeyStores stores(std::shared_ptr<platform::SecretStore> secret_store, std::string entropy) {
    KeyStores s;
    s.secret_store = std::move(secret_store);
    s.secret_store_kind = KeyStoreKind::credential_manager;
    s.key_protector = platform::make_user_data_protector();
    s.service_name = service_;
    s.entropy = std::move(entropy);
    return s;
  }
  std::shared_ptr<DeviceState> open_state(KeyStores key_stores) {
    return create_device_state(DeviceStateConfig{
        .data_folder = tmp_.path() / "data",
        .home = tmp_.path(),
        .own_folders = {tmp_.path() / "data"},
        .version = "1.0.0",
        .key_stores = std::move(key_stores),
        .request_signer_keys = RequestSignerKeys{},
        .hostname = std::string("host"),
        .ops = nullptr,
    });
  }

  TempDir tmp_;
  // Entries live in the prefix's registry: a name of its own per run.
  std::string service_ = "com.tovek.test." + core::random_hex(6) + ".device";
};

TEST_F(KeyStoreTest, CredentialManagerEntriesRoundTripAndAMissingOneIsNotFound) {
  auto store = platform::make_os_secret_store();
  const std::string secret = "secret-text-of-43-characters-AAAAAAAAAAAAAA";
  ASSERT_TRUE(store->store(service_, "acct", bytes_of(secret)));
  auto read = store->read(service_, "acct");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->data()), read->size()), secret);
  // Another account of the same service is another entry.
  auto other = store->read(service_, "acct2");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, platform::SecretStoreFailure::not_found);
  ASSERT_TRUE(store->remove(service_, "acct"));
  auto gone = store->read(service_, "acct");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, platform::SecretStoreFailure::not_found);
  auto removed_again = store->remove(service_, "acct");
  ASSERT_FALSE(removed_again);
  EXPECT_EQ(removed_again.error().kind, platform::SecretStoreFailure::not_found);
  EXPECT_EQ(platform::windows_os::credential_target(service_, "acct"),
            std::wstring(service_.begin(), service_.end()) + L":acct");
}

TEST_F(KeyStoreTest, TheKeyInTheCredentialManagerLoadsAfterARestartAndIsMissingOnceDeleted) {
  auto store = platform::make_os_secret_store();
  auto created = ensure_device_key(*open_state(stores(store, "entropy")));
  ASSERT_TRUE(created) << to_text(created.error());
  const DeviceIdentity record = load_identity(tmp_.path() / "data");
  EXPECT_EQ(record.key_store, KeyStoreKind::credential_manager);

  auto loaded = load_device_key(*open_state(stores(store, "entropy")));
  ASSERT_TRUE(loaded) << to_text(loaded.error());
  EXPECT_EQ(loaded->public_key_text(), created->public_key);

  ASSERT_TRUE(store->remove(service_, created->key_id));
  auto missing = load_device_key(*open_state(stores(store, "entropy")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(to_text(missing.error()), "key_missing");
}

TEST_F(KeyStoreTest, TheProtectedKeyFileNeedsTheSameEntropy) {
  auto created = ensure_device_key(*open_state(stores(std::make_shared<RefusingStore>(), "entropy")));
  ASSERT_TRUE(created) << to_text(created.error());
  EXPECT_EQ(load_identity(tmp_.path() / "data").key_store, KeyStoreKind::dpapi);
  const std::string file = windows_test::read_text(tmp_.path() / "data" / "device-key");
  EXPECT_FALSE(file.empty());

  auto loaded = load_device_key(*open_state(stores(std::make_shared<RefusingStore>(), "entropy")));
  ASSERT_TRUE(loaded) << to_text(loaded.error());
  EXPECT_EQ(loaded->public_key_text(), created->public_key);
  EXPECT_EQ(file.find(std::string(loaded->secret_text().text())), std::string::npos);

  auto locked = load_device_key(*open_state(stores(std::make_shared<RefusingStore>(), "other entropy")));
  ASSERT_FALSE(locked);
  EXPECT_EQ(to_text(locked.error()), "key_store_locked");

  std::filesystem::remove(tmp_.path() / "data" / "device-key");
  auto missing = load_device_key(*open_state(stores(std::make_shared<RefusingStore>(), "entropy")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(to_text(missing.error()), "key_missing");
}

}  // namespace
}  // namespace tovek::device
