// The device record reader ("device.json"). For every input:
//  - reading the file gives what parsing its text gives, the empty record for an invalid text, which
//    alone counts as damaged;
//  - a record read from a text writes out in the fixed layout and reads back as the same record, and
//    that text is a fixed point of reading and writing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/json.h"
#include "device/identity/identity.h"
#include "fuzz_check.h"

namespace {

namespace device = tovek::device;

using tovek::fuzz::check;

const std::filesystem::path& data_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovek-identity-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    std::atexit([] { std::filesystem::remove_all(data_folder()); });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void put_file(std::string_view text) {
  std::FILE* f = std::fopen((data_folder() / device::kIdentityFileName).c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(text.data(), 1, text.size(), f) == text.size());
  check(std::fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = device::parse_identity(text);

  put_file(text);
  check(device::load_identity(data_folder()) == parsed.value_or(device::DeviceIdentity{}));
  // A file that is there but does not read as a record is damaged (start-up keeps it aside).
  const device::LoadedIdentity loaded = device::read_identity_file(data_folder());
  check(loaded.damaged == !parsed.has_value());
  check(loaded.record == parsed.value_or(device::DeviceIdentity{}));
  if (!parsed) return 0;

  const std::string written = device::serialize_identity(*parsed);
  check(written.starts_with("{\n  \"publicKey\": ") && written.ends_with("\n}"));
  const auto again = device::parse_identity(written);
  check(again.has_value() && *again == *parsed);
  check(device::serialize_identity(*again) == written);
  // The layout is plain JSON too: one object of the seven members.
  const auto as_json = tovek::core::json::parse_strict(written);
  check(as_json && as_json->is_object() && as_json->get_object().size() == 7);
  return 0;
}
