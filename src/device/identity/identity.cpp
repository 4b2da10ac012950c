#include "device/identity/identity.h"

#include <array>
#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "core/json.h"
#include "device/identity/file_read.h"

namespace tovek::device {
namespace {

constexpr std::array<std::string_view, 4> kKindTexts = {"secret-service", "credential-manager", "dpapi", "file"};

std::string text_or_null(const std::optional<std::string>& text) {
  return text ? core::json::quote(*text) : std::string("null");
}

// A text member: absent or null leaves it empty; any other type makes the file invalid.
bool read_text(const core::json::object& obj, std::string_view key, std::optional<std::string>& out) {
  const core::json::value* v = core::json::find(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

bool read_bool(const core::json::object& obj, std::string_view key, bool& out) {
  const core::json::value* v = core::json::find(obj, key);
  if (v == nullptr) return true;
  if (!v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

}  // namespace

std::string_view key_store_text(KeyStoreKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

std::string_view to_text(IdentityError error) {
  switch (error) {
    case IdentityError::store_failed: return "store_failed";
  }
  return "store_failed";
}

std::optional<KeyStoreKind> parse_key_store_kind(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) return static_cast<KeyStoreKind>(i);
  }
  return std::nullopt;
}

std::string serialize_identity(const DeviceIdentity& record) {
  std::string out = "{\n";
  out += "  \"publicKey\": " + text_or_null(record.public_key) + ",\n";
  out += "  \"keyId\": " + text_or_null(record.key_id) + ",\n";
  out += "  \"keyStore\": " +
         (record.key_store ? core::json::quote(key_store_text(*record.key_store)) : std::string("null")) + ",\n";
  out += "  \"deviceId\": " + text_or_null(record.device_id) + ",\n";
  out += "  \"gatewayUrl\": " + text_or_null(record.gateway_url) + ",\n";
  out += std::string("  \"paired\": ") + (record.paired ? "true" : "false") + ",\n";
  out += std::string("  \"paused\": ") + (record.paused ? "true" : "false") + "\n";
  out += "}";
  return out;
}

std::optional<DeviceIdentity> parse_identity(std::string_view text) {
  auto parsed = core::json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const core::json::object& obj = parsed->get_object();

  DeviceIdentity record;
  std::optional<std::string> kind_text;
  if (!read_text(obj, "publicKey", record.public_key) || !read_text(obj, "keyId", record.key_id) ||
      !read_text(obj, "keyStore", kind_text) || !read_text(obj, "deviceId", record.device_id) ||
      !read_text(obj, "gatewayUrl", record.gateway_url) || !read_bool(obj, "paired", record.paired) ||
      !read_bool(obj, "paused", record.paused)) {
    return std::nullopt;
  }
  if (kind_text) {
    record.key_store = parse_key_store_kind(*kind_text);
    if (!record.key_store) return std::nullopt;
  }
  return record;
}

DeviceIdentity load_identity(const std::filesystem::path& data_folder) {
  return read_identity_file(data_folder).record;
}

LoadedIdentity read_identity_file(const std::filesystem::path& data_folder) {
  const std::filesystem::path path = data_folder / kIdentityFileName;
  auto bytes = read_small_file(path);
  if (bytes) {
    if (auto record = parse_identity(bytes->text())) return LoadedIdentity{std::move(*record), false};
    return LoadedIdentity{{}, true};
  }
  // Unreadable, or simply not there yet (nor anything else under that name).
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  const bool missing = status.type() == std::filesystem::file_type::not_found;
  return LoadedIdentity{{}, !missing};
}

std::expected<void, core::IoError> save_identity(const std::filesystem::path& data_folder,
                                                 const DeviceIdentity& record) {
  const std::filesystem::path path = data_folder / kIdentityFileName;
  if (record.empty()) {
    // Only a file is deleted; anything else in its place is an error worth reporting.
#ifdef _WIN32
    if (::_wunlink(path.c_str()) != 0 && errno != ENOENT) {
#else
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
#endif
      const int err = errno;
      return std::unexpected(core::IoError{std::generic_category().message(err), err});
    }
    return {};
  }
  return core::write_file_atomically(path, serialize_identity(record));
}

}  // namespace tovek::device
