#include "device/ops/path_policy.h"

#include <algorithm>
#include <array>

#include "device/ops/text_utf8.h"
#include "device/ops/windows_path.h"

namespace tovek::device::ops {
namespace {

constexpr std::array<std::string_view, 24> kReservedNames{
    "con",  "prn",  "aux",  "nul",  "conin$", "conout$", "com1", "com2", "com3", "com4", "com5", "com6",
    "com7", "com8", "com9", "lpt1", "lpt2",   "lpt3",    "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

// Credential, key and browser-profile folders under the home and the per-user data roots.
constexpr std::array<std::string_view, 5> kWindowsHome{".ssh", ".aws", ".gnupg", ".config/gcloud", ".kube"};
constexpr std::array<std::string_view, 9> kWindowsRoaming{
    "Mozilla/Firefox", "Opera Software",    "gnupg",
    "gcloud",          "Microsoft/Protect", "Microsoft/Credentials",
    "Microsoft/Vault", "Microsoft/Crypto",  "Microsoft/SystemCertificates"};
constexpr std::array<std::string_view, 14> kWindowsLocal{
    "Google/Chrome",      "Google/Chrome Beta",
    "Google/Chrome Dev",  "Google/Chrome SxS",
    "Chromium",           "BraveSoftware",
    "Microsoft/Edge",     "Microsoft/Edge Beta",
    "Microsoft/Edge Dev", "Microsoft/Edge SxS",
    "Mozilla/Firefox",    "Microsoft/Credentials",
    "Microsoft/Vault",    "Packages/Microsoft.MicrosoftEdge_8wekyb3d8bbwe"};

constexpr std::array<std::string_view, 15> kPosixHome{".ssh",
                                                      ".aws",
                                                      ".gnupg",
                                                      ".config/gcloud",
                                                      ".kube",
                                                      ".mozilla/firefox",
                                                      ".password-store",
                                                      ".pki",
                                                      ".local/share/keyrings",
                                                      ".netrc",
                                                      ".git-credentials",
                                                      ".docker/config.json",
                                                      ".config/gh",
                                                      "snap/firefox/common/.mozilla",
                                                      "snap/chromium/common/chromium"};
constexpr std::array<std::string_view, 10> kPosixConfig{
    "google-chrome",  "google-chrome-beta",  "google-chrome-unstable", "chromium", "BraveSoftware",
    "microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev",     "opera",    "gcloud"};
constexpr std::array<std::string_view, 2> kPosixData{"keyrings", "kwalletd"};
// Flatpak keeps each application's folders under ~/.var/app/<application id>/: a browser's profile is
// denied there whatever the id is.
constexpr std::string_view kPosixAppsFolder = ".var/app";
constexpr std::array<std::string_view, 10> kPosixPerApp{".mozilla",
                                                        "config/google-chrome",
                                                        "config/google-chrome-beta",
                                                        "config/google-chrome-unstable",
                                                        "config/chromium",
                                                        "config/BraveSoftware",
                                                        "config/microsoft-edge",
                                                        "config/microsoft-edge-beta",
                                                        "config/microsoft-edge-dev",
                                                        "config/opera"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters below U+0020, U+007F and the C1 controls U+0080..U+009F (encoded C2 80..C2 9F).
bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<std::string> normalize_windows_component(std::string_view piece) {
  while (!piece.empty() && (piece.back() == ' ' || piece.back() == '.')) piece.remove_suffix(1);
  if (piece.empty()) return std::nullopt;
  if (piece.find_first_of(":*?\"<>|") != std::string_view::npos) return std::nullopt;
  if (has_control_character(piece)) return std::nullopt;
  std::string stem = ascii_lower(piece.substr(0, piece.find('.')));
  if (std::find(kReservedNames.begin(), kReservedNames.end(), stem) != kReservedNames.end()) return std::nullopt;
  return utf8::to_lower(piece);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool is_denied_name(std::string_view component) {
  std::string c = ascii_lower(component);
  return c == ".env" || starts_with(c, ".env.") || ends_with(c, ".pem") || ends_with(c, ".key") ||
         starts_with(c, "id_rsa") || starts_with(c, "id_ed25519") || ends_with(c, ".keychain") ||
         ends_with(c, ".keychain-db");
}

char separator(PathForm form) { return form == PathForm::windows ? '\\' : '/'; }

// The text form, then the final form when the file system gives one.
std::vector<std::string> forms_of(std::string_view path, const FinalPathLookup& final_path) {
  std::vector<std::string> out{std::string(path)};
  if (final_path) {
    if (auto f = final_path(std::string(path))) out.push_back(std::move(*f));
  }
  return out;
}

bool is_absolute(PathForm form, std::string_view path) {
  return form == PathForm::windows ? windows_path::is_absolute(path) : (!path.empty() && path[0] == '/');
}

// Forms of an environment variable's value when it is set and absolute, then `suffix` under each home.
std::vector<std::string> data_roots(PathForm form, const EnvLookup& env, std::string_view variable,
                                    const std::vector<std::string>& homes, std::string_view suffix,
                                    const FinalPathLookup& final_path) {
  std::vector<std::string> roots;
  if (env) {
    if (auto value = env(variable); value && is_absolute(form, *value)) roots = forms_of(*value, final_path);
  }
  for (const auto& h : homes) roots.push_back(h + "/" + std::string(suffix));
  return roots;
}

template <std::size_t N>
void add_under(std::vector<std::string>& raw, const std::vector<std::string>& roots,
               const std::array<std::string_view, N>& suffixes) {
  for (const auto& r : roots) {
    for (auto s : suffixes) raw.push_back(r + "/" + std::string(s));
  }
}

}  // namespace

PathForm native_path_form() {
#ifdef _WIN32
  return PathForm::windows;
#else
  return PathForm::posix;
#endif
}

std::optional<std::string> normalize_windows_path(std::string_view input) {
  std::string text(input);
  std::replace(text.begin(), text.end(), '/', '\\');
  std::string_view s = text;
  if (s.size() > 3 && starts_with(s, "\\\\?\\")) {
    s.remove_prefix(4);
    if (s.empty()) return std::nullopt;
    if (s.size() >= 4 && ascii_lower(s.substr(0, 4)) == "unc\\") return std::nullopt;
  } else if (starts_with(s, "\\\\")) {
    return std::nullopt;
  }
  if (s.size() < 2 || !is_ascii_letter(s[0]) || s[1] != ':') return std::nullopt;
  if (s.size() > 2 && s[2] != '\\') return std::nullopt;

  std::vector<std::string> stack;
  std::string_view rest = s.substr(2);
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t e = rest.find('\\', i);
    if (e == std::string_view::npos) e = rest.size();
    std::string_view piece = rest.substr(i, e - i);
    i = e + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    auto component = normalize_windows_component(piece);
    if (!component) return std::nullopt;
    stack.push_back(std::move(*component));
  }
  std::string out{ascii_lower(s[0]), ':'};
  for (const auto& c : stack) {
    out.push_back('\\');
    out.append(c);
  }
  return out;
}

std::optional<std::string> normalize_posix_path(std::string_view s) {
  if (s.empty() || s[0] != '/' || s.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> stack;
  std::size_t i = 1;
  while (i <= s.size()) {
    std::size_t e = s.find('/', i);
    if (e == std::string_view::npos) e = s.size();
    std::string_view piece = s.substr(i, e - i);
    i = e + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(piece);
  }
  if (stack.empty()) return std::string("/");
  std::string out;
  for (auto c : stack) {
    out.push_back('/');
    out.append(c);
  }
  return out;
}

std::optional<std::string> normalize_path(PathForm form, std::string_view text) {
  return form == PathForm::windows ? normalize_windows_path(text) : normalize_posix_path(text);
}

std::optional<std::string> resolve_request_path(PathForm form, std::string_view text, std::string_view home) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  if (form == PathForm::posix) {
    // Only "~/" is a home prefix here: a backslash is an ordinary file-name character on this system.
    std::string joined;
    if (text == "~") {
      joined = std::string(home);
    } else if (starts_with(text, "~/")) {
      joined = std::string(home) + "/" + std::string(text.substr(2));
    } else if (text[0] == '/') {
      joined = std::string(text);
    } else {
      joined = std::string(home) + "/" + std::string(text);
    }
    return normalize_posix_path(joined);
  }
  std::string joined;
  if (text == "~") {
    joined = std::string(home);
  } else if (starts_with(text, "~/") || starts_with(text, "~\\")) {
    joined = windows_path::join(home, text.substr(2));
  } else {
    joined = windows_path::join(home, text);
  }
  std::string cleaned = windows_path::clean(joined);
  if (!windows_path::is_absolute(cleaned)) return std::nullopt;
  return cleaned;
}

bool has_denied_name(PathForm form, std::string_view normalized) {
  const char sep = separator(form);
  std::size_t i = 0;
  while (i <= normalized.size()) {
    std::size_t e = normalized.find(sep, i);
    if (e == std::string_view::npos) e = normalized.size();
    std::string_view c = normalized.substr(i, e - i);
    if (!c.empty() && is_denied_name(c)) return true;
    i = e + 1;
  }
  return false;
}

PosixDenyTable posix_deny_table() {
  return PosixDenyTable{kPosixHome, kPosixConfig, kPosixData, kPosixAppsFolder, kPosixPerApp};
}

namespace {

bool under(std::string_view path, std::string_view entry, char sep) {
  return starts_with(path, entry) && (path.size() == entry.size() || path[entry.size()] == sep);
}

}  // namespace

bool PathPolicy::is_denied(std::string_view path) const {
  auto normalized = normalize_path(form_, path);
  if (!normalized) return true;
  const char sep = separator(form_);
  const std::string& p = *normalized;
  for (const auto& entry : deny_) {
    if (under(p, entry, sep)) return true;
  }
  for (const auto& root : app_roots_) {
    if (p.size() <= root.size() + 1 || !starts_with(p, root) || p[root.size()] != sep) continue;
    const std::string_view rest = std::string_view(p).substr(root.size() + 1);
    const std::size_t end_of_id = rest.find(sep);
    if (end_of_id == std::string_view::npos) continue;
    const std::string_view inside = rest.substr(end_of_id + 1);
    for (auto suffix : kPosixPerApp) {
      if (under(inside, suffix, sep)) return true;
    }
  }
  return has_denied_name(form_, p);
}

PathPolicy PathPolicy::from_entries(PathForm form, const std::vector<std::string>& entries) {
  PathPolicy policy;
  policy.form_ = form;
  const char sep = separator(form);
  for (const auto& raw : entries) {
    auto n = normalize_path(form, raw);
    if (!n) continue;
    // The policy never denies a whole drive or the root: an entry needs a separator past the root.
    const bool whole_drive = form == PathForm::windows ? n->find(sep) == std::string::npos : *n == "/";
    if (whole_drive) continue;
    policy.deny_.push_back(std::move(*n));
  }
  std::sort(policy.deny_.begin(), policy.deny_.end());
  policy.deny_.erase(std::unique(policy.deny_.begin(), policy.deny_.end()), policy.deny_.end());
  return policy;
}

PathPolicy PathPolicy::build(PathForm form, std::string_view home, const std::vector<std::string>& own_folders,
                             const EnvLookup& env, const FinalPathLookup& final_path) {
  const std::vector<std::string> homes = forms_of(home, final_path);
  std::vector<std::string> raw;
  if (form == PathForm::windows) {
    add_under(raw, homes, kWindowsHome);
    add_under(raw, data_roots(form, env, "APPDATA", homes, "AppData/Roaming", final_path), kWindowsRoaming);
    add_under(raw, data_roots(form, env, "LOCALAPPDATA", homes, "AppData/Local", final_path), kWindowsLocal);
    for (const auto& own : own_folders) {
      for (auto& f : forms_of(own, final_path)) raw.push_back(std::move(f));
    }
  } else {
    add_under(raw, homes, kPosixHome);
    add_under(raw, data_roots(form, env, "XDG_CONFIG_HOME", homes, ".config", final_path), kPosixConfig);
    add_under(raw, data_roots(form, env, "XDG_DATA_HOME", homes, ".local/share", final_path), kPosixData);
    for (const auto& own : own_folders) raw.push_back(own);
    // Each entry also in its resolved form: a credential folder that is itself a link (~/.ssh pointing
    // elsewhere) is denied where it really lives, too.
    const std::size_t text_count = raw.size();
    if (final_path) {
      for (std::size_t i = 0; i < text_count; ++i) {
        if (auto f = final_path(raw[i])) raw.push_back(std::move(*f));
      }
    }
    PathPolicy policy = from_entries(form, raw);
    for (const auto& h : homes) {
      std::vector<std::string> roots{h + "/" + std::string(kPosixAppsFolder)};
      if (final_path) {
        if (auto f = final_path(roots.front())) roots.push_back(std::move(*f));
      }
      for (const auto& r : roots) {
        if (auto n = normalize_path(form, r)) policy.app_roots_.push_back(std::move(*n));
      }
    }
    std::sort(policy.app_roots_.begin(), policy.app_roots_.end());
    policy.app_roots_.erase(std::unique(policy.app_roots_.begin(), policy.app_roots_.end()), policy.app_roots_.end());
    return policy;
  }
  return from_entries(form, raw);
}

}  // namespace tovek::device::ops
