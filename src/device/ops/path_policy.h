// Which paths the file operations may touch, and the path helpers they share with "exec".
//
// Two forms: the Windows form (backslash separators, drive letters, case-insensitive comparison) and the
// POSIX form (absolute "/" paths, case kept). Both are pure text code; only the construction of the
// deny list consults the file system, through a lookup the caller supplies.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::device::ops {

enum class PathForm { windows, posix };

// The path form of the platform this program runs on.
PathForm native_path_form();

// Windows form: a lower-case drive letter, ":" and "\"-prefixed lower-case components without trailing
// dots or spaces; nothing for relative, UNC, device and reserved-name paths and forbidden characters.
std::optional<std::string> normalize_windows_path(std::string_view text);

// POSIX form: "/" followed by "/"-separated components with "." and ".." cleaned lexically; nothing for
// relative paths and texts holding NUL.
std::optional<std::string> normalize_posix_path(std::string_view text);

std::optional<std::string> normalize_path(PathForm form, std::string_view text);

// A request's path made absolute against the home directory: "~", "~/" (and "~\" in the Windows form),
// relative texts joined to the home, then cleaned lexically. Links are not followed. Nothing when the
// text is empty, holds NUL, or does not end up absolute.
std::optional<std::string> resolve_request_path(PathForm form, std::string_view text, std::string_view home);

// Resolution of a path to its final form with every link followed, or nothing when that cannot be had.
using FinalPathLookup = std::function<std::optional<std::string>(const std::string& path)>;

// Value lookup of the environment: nothing when the variable is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

class PathPolicy {
 public:
  // Builds the deny list from the home directory, the program's own folders and the environment
  // (APPDATA and LOCALAPPDATA in the Windows form, XDG_CONFIG_HOME and XDG_DATA_HOME in the POSIX form).
  // Never fails: whatever cannot be looked up contributes less.
  static PathPolicy build(PathForm form, std::string_view home, const std::vector<std::string>& own_folders,
                          const EnvLookup& env, const FinalPathLookup& final_path);

  // A policy with the given entries, normalised, sorted and deduplicated (entries without a separator
  // past the root are dropped).
  static PathPolicy from_entries(PathForm form, const std::vector<std::string>& entries);

  // True means refuse. A path that cannot be normalised is refused.
  bool is_denied(std::string_view path) const;

  PathForm form() const { return form_; }
  // Normalised, sorted ascending by byte value, no duplicates.
  const std::vector<std::string>& deny_list() const { return deny_; }
  // POSIX form: the folders that hold one folder per Flatpak application, each of which has the
  // per-application entries of the table denied (normalised).
  const std::vector<std::string>& app_roots() const { return app_roots_; }

 private:
  PathForm form_ = PathForm::posix;
  std::vector<std::string> deny_;
  std::vector<std::string> app_roots_;
};

// What the POSIX form denies, relative to its roots; the one table the policy and its tests read.
struct PosixDenyTable {
  std::span<const std::string_view> home;     // under the home folder
  std::span<const std::string_view> config;   // under each config root (XDG_CONFIG_HOME, ~/.config)
  std::span<const std::string_view> data;     // under each data root (XDG_DATA_HOME, ~/.local/share)
  std::string_view apps_folder;               // under the home folder: one folder per application
  std::span<const std::string_view> per_app;  // under each application's folder
};
PosixDenyTable posix_deny_table();

// The file-name rules alone: true when some component of the normalised path marks key material
// (".env", "*.pem", "*.key", "id_rsa*", "id_ed25519*", "*.keychain", "*.keychain-db").
bool has_denied_name(PathForm form, std::string_view normalized);

}  // namespace tovek::device::ops
