// The Secret Service store against gnome-keyring on a private session bus.
#include "platform/linux/secret_service_store.h"

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace tovek::platform {
namespace {

TEST(SecretServiceStore, StoresReadsReplacesAndRemoves) {
  auto store = make_os_secret_store();
  const std::string service = "com.tovek.test.device";
  const std::string account = "acct-" + core::random_hex(4);

  auto missing = store->read(service, account);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SecretStoreFailure::not_found);

  ASSERT_TRUE(store->store(service, account, core::as_bytes("first secret")));
  ASSERT_TRUE(store->store(service, account, core::as_bytes("second secret")));
  auto read = store->read(service, account);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->text(), "second secret");

  // Entries are told apart by both names.
  auto other = store->read(service + ".other", account);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, SecretStoreFailure::not_found);

  ASSERT_TRUE(store->remove(service, account));
  auto gone = store->remove(service, account);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, SecretStoreFailure::not_found);
  EXPECT_EQ(store->read(service, account).error().kind, SecretStoreFailure::not_found);
}

}  // namespace
}  // namespace tovek::platform
