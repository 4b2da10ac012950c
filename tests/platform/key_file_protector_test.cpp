#include "platform/linux/key_file_protector.h"

#include <gtest/gtest.h>

#include "core/bytes.h"

namespace tovek::platform::linux_os {
namespace {

const KeyFileBinding kMine{"0123456789abcdef0123456789abcdef", "1000"};

TEST(KeyFileProtector, RoundTripsOnlyForTheSameBindingAndEntropy) {
  auto mine = make_key_file_protector(kMine);
  const std::string secret = "a secret text";
  auto sealed = mine->protect(core::as_bytes(secret), core::as_bytes("entropy"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()).find(secret),
            std::string_view::npos);

  auto opened = mine->unprotect(*sealed, core::as_bytes("entropy"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text(), secret);

  // Two protections of the same secret differ (fresh salt and nonce).
  auto again = mine->protect(core::as_bytes(secret), core::as_bytes("entropy"));
  ASSERT_TRUE(again);
  EXPECT_NE(*sealed, *again);

  struct Case {
    const char* name;
    KeyFileBinding binding;
    const char* entropy;
  };
  const Case foreign[] = {
      {"other machine", {"fedcba9876543210fedcba9876543210", "1000"}, "entropy"},
      {"other user", {kMine.machine_id, "1001"}, "entropy"},
      {"other entropy", kMine, "entropy2"},
      // Field boundaries count: moving a digit from one field to the next is another binding.
      {"shifted fields", {kMine.machine_id + "1", "000"}, "entropy"},
  };
  for (const Case& c : foreign) {
    auto result = make_key_file_protector(c.binding)->unprotect(*sealed, core::as_bytes(c.entropy));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, UnprotectFailure::locked) << c.name;
  }
}

TEST(KeyFileProtector, DamageIsCorrupt) {
  auto mine = make_key_file_protector(kMine);
  auto sealed = *mine->protect(core::as_bytes("secret"), core::as_bytes("e"));
  for (std::size_t at : {std::size_t{0}, sealed.size() - 1, sealed.size() - 17, std::size_t{33} + 1}) {
    auto damaged = sealed;
    damaged[at] ^= 0x80;
    auto result = mine->unprotect(damaged, core::as_bytes("e"));
    ASSERT_FALSE(result) << at;
    // The salt (bytes 1..16) and the check (17..32) feed the binding test; other bytes the tag.
    EXPECT_EQ(result.error().kind, UnprotectFailure::corrupt) << at;
  }
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{60}}) {
    core::Bytes shorter(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(std::min(size, sealed.size())));
    auto result = mine->unprotect(shorter, core::as_bytes("e"));
    ASSERT_FALSE(result) << size;
    EXPECT_EQ(result.error().kind, UnprotectFailure::corrupt) << size;
  }
}

TEST(KeyFileProtector, TheRunningUserHasABinding) {
  auto binding = current_key_file_binding();
  ASSERT_TRUE(binding) << "this machine has a machine id";
  EXPECT_EQ(binding->machine_id.size(), 32u);
  EXPECT_FALSE(binding->user_id.empty());
}

}  // namespace
}  // namespace tovek::platform::linux_os
