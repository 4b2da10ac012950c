// The device key file ("device-key"): base64url text of the protected seed text. Four kinds of input,
// chosen by the first byte:
//  0: the whole file as stored: loading never succeeds with a key other than the recorded one, and
//     fails only with the key loader's codes;
//  1: protected bytes given straight to the protector: a foreign binding never opens them;
//  2: a secret protected and opened again: it round-trips, and one changed bit anywhere stops it
//     opening (in the version, nonce, ciphertext or tag it reads as damaged);
//  3: a valid file for the recorded key with bytes added around or inside it: white space at the ends
//     still loads the key, anything else added makes it fail.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/base64url.h"
#include "core/bytes.h"
#include "core/utf8.h"
#include "device/device_state.h"
#include "device/key_operations.h"
#include "fuzz_check.h"
#include "platform/linux/key_file_protector.h"

namespace {

namespace core = tovek::core;
namespace device = tovek::device;
namespace platform = tovek::platform;

constexpr std::string_view kEntropy = "com.tovek.desktop.fuzz.device-key";

using tovek::fuzz::check;

struct Harness {
  Harness() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovek-key-file-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    folder = pattern;
    protector = platform::linux_os::make_key_file_protector({"0123456789abcdef0123456789abcdef", "1000"});
    foreign = platform::linux_os::make_key_file_protector({"0123456789abcdef0123456789abcdef", "1001"});
    key = device::DeviceKey::from_seed(core::Bytes(32, 0x5a));
    check(key.has_value());
    state.data_folder = folder;
    state.key_stores = device::KeyStores{.secret_store = nullptr,
                                         .secret_store_kind = device::KeyStoreKind::secret_service,
                                         .key_protector = protector,
                                         .service_name = "com.tovek.desktop.fuzz.device",
                                         .entropy = std::string(kEntropy)};
    state.identity.public_key = key->public_key_text();
    state.identity.key_id = key->key_id();
    state.identity.key_store = device::KeyStoreKind::dpapi;
    const core::SecretBytes secret = key->secret_text();
    auto sealed = protector->protect(secret.view(), core::as_bytes(kEntropy));
    check(sealed.has_value());
    valid_file = core::base64url_encode(*sealed);
  }
  ~Harness() { std::filesystem::remove_all(folder); }

  void put_file(std::string_view text) {
    std::FILE* f = std::fopen((folder / device::kKeyFileName).c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(text.data(), 1, text.size(), f) == text.size());
    check(std::fclose(f) == 0);
  }

  // Loads from the file (never from the cache).
  std::expected<device::DeviceKey, device::KeyError> load(std::string_view file_text) {
    put_file(file_text);
    state.key_slot.clear();
    auto loaded = device::load_device_key(state);
    if (loaded) {
      check(loaded->public_key_text() == *state.identity.public_key);
    } else {
      const device::KeyError code = loaded.error();
      check(code == device::KeyError::key_missing || code == device::KeyError::key_corrupt ||
            code == device::KeyError::key_store_locked || code == device::KeyError::key_mismatch);
    }
    return loaded;
  }

  std::filesystem::path folder;
  std::shared_ptr<platform::DataProtector> protector;
  std::shared_ptr<platform::DataProtector> foreign;
  std::optional<device::DeviceKey> key;
  device::DeviceState state;
  std::string valid_file;
};

void raw_protected(Harness& h, core::ByteView bytes) {
  auto mine = h.protector->unprotect(bytes, core::as_bytes(kEntropy));
  auto theirs = h.foreign->unprotect(bytes, core::as_bytes(kEntropy));
  check(!theirs);
  (void)mine;
}

void round_trip(Harness& h, FuzzedDataProvider& data) {
  const std::size_t flip_at = data.ConsumeIntegral<std::uint16_t>();
  const int bit = data.ConsumeIntegralInRange(0, 7);
  const std::string plain = data.ConsumeRemainingBytesAsString();
  auto sealed = h.protector->protect(core::as_bytes(plain), core::as_bytes(kEntropy));
  check(sealed.has_value());
  auto opened = h.protector->unprotect(*sealed, core::as_bytes(kEntropy));
  check(opened && opened->text() == plain);
  check(!h.foreign->unprotect(*sealed, core::as_bytes(kEntropy)));
  check(!h.protector->unprotect(*sealed, core::as_bytes("other entropy")));

  core::Bytes damaged = *sealed;
  const std::size_t at = flip_at % damaged.size();
  damaged[at] ^= static_cast<std::uint8_t>(1u << bit);
  auto broken = h.protector->unprotect(damaged, core::as_bytes(kEntropy));
  check(!broken);
  // Byte 0 is the version, 1..32 the salt and the binding check, then nonce, ciphertext and tag.
  if (at == 0 || at > 32) check(broken.error().kind == platform::UnprotectFailure::corrupt);
}

void edited_file(Harness& h, FuzzedDataProvider& data) {
  const std::string before = data.ConsumeRandomLengthString(16);
  const std::string inside = data.ConsumeRandomLengthString(16);
  const std::size_t at = data.ConsumeIntegralInRange<std::size_t>(1, h.valid_file.size() - 1);
  const std::string after = data.ConsumeRemainingBytesAsString();

  std::string text = before + h.valid_file + after;
  const bool only_white_space =
      core::utf8::trim_white_space(before).empty() && core::utf8::trim_white_space(after).empty();
  auto loaded = h.load(text);
  if (only_white_space) check(loaded.has_value());
  if (!only_white_space) check(!loaded.has_value());

  if (!inside.empty()) {
    std::string broken = h.valid_file;
    broken.insert(at, inside);
    check(!h.load(broken).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  FuzzedDataProvider data(bytes + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0: (void)harness.load(rest); break;
    case 1: raw_protected(harness, core::as_bytes(rest)); break;
    case 2: round_trip(harness, data); break;
    default: edited_file(harness, data); break;
  }
  return 0;
}
