/*
 * Turns a suggested name into a usable one and moves a finished download into place without
 * overwriting by accident. A name goes through clean_download_name, then free_download_path looks
 * for an unused variant to offer. Data is written under temporary_download_path, and
 * place_download renames it at the end. The early search reserves nothing, so place_download
 * searches again with a rename that refuses to overwrite.
 */
#include "shell/window/download_files.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "core/crypto.h"
#include "core/utf8.h"

namespace tovek::shell {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr int kMaxNumbered = 999;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The number goes before the last extension: "report.pdf" with 2 gives "report (2).pdf". That
// suffix takes 8 bytes, so the stem may keep 247 of the 255.
std::filesystem::path numbered(const std::filesystem::path& folder, const std::string& name, int n) {
  const std::filesystem::path plain(name);
  std::string stem = plain.stem().string();
  std::string extension = plain.extension().string();
  if (stem.empty()) {  // ".ext" alone has no stem worth numbering
    stem = name;
    extension.clear();
  }
  const std::string suffix = " (" + std::to_string(n) + ")" + extension;
  return folder / (cut_utf8(stem, kMaxNameBytes - suffix.size()) + suffix);
}

// Does not follow links, so a dangling symlink counts as taken. So does a path whose status cannot
// be read: only a definite "not found" makes a name free.
bool taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  if (!core::utf8::is_valid(suggested)) return "download";
  std::string name;
  // Control characters go before the trimming below; otherwise one in front of a dot would shield
  // it and leave a hidden file.
  for (const char c : suggested) {
    if (!is_control(static_cast<unsigned char>(c))) name.push_back(c);
  }
  const auto first = name.find_first_not_of(" .");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "download";
  if (name.size() <= kMaxNameBytes) return name;
  // Too long: the stem gives way, so that the file keeps the type its extension says. An "extension"
  // that would leave no stem, or is itself most of the limit, is no extension worth keeping.
  const std::string extension = std::filesystem::path(name).extension().string();
  if (extension.empty() || extension.size() > 32) return cut_utf8(std::move(name), kMaxNameBytes);
  std::string stem = cut_utf8(name.substr(0, name.size() - extension.size()), kMaxNameBytes - extension.size());
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return stem + extension;
}

// A snapshot only, since another program may create the file right after. Past 999 the name
// numbered 1000 is returned unchecked.
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path first = folder / name;
  if (!taken(first)) return first;
  for (int n = 1; n <= kMaxNumbered; ++n) {
    auto candidate = numbered(folder, name, n);
    if (!taken(candidate)) return candidate;
  }
  return numbered(folder, name, kMaxNumbered + 1);
}

// It stays in the target's folder because rename cannot cross filesystems. The cut at 200 bytes
// leaves room for the dots, the random part and ".part".
std::filesystem::path temporary_download_path(const std::filesystem::path& final_path) {
  const std::string name = "." + cut_utf8(final_path.filename().string(), 200) + "." + core::random_hex(6) + ".part";
  return final_path.parent_path() / name;
}

std::expected<std::filesystem::path, std::string> place_download(const std::filesystem::path& temporary,
                                                                 const std::filesystem::path& final_path,
                                                                 bool replace) {
  if (replace) {
    if (::rename(temporary.c_str(), final_path.c_str()) == 0) return final_path;
    return std::unexpected("rename_failed");
  }
  std::filesystem::path target = final_path;
  // Round 0 tries the chosen name itself, and later rounds number that same name, so suffixes do
  // not pile up. RENAME_NOREPLACE makes check and move one step; only EEXIST is worth another
  // name.
  for (int n = 0; n <= kMaxNumbered; ++n) {
    if (n > 0) target = numbered(final_path.parent_path(), final_path.filename().string(), n);
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return std::unexpected("rename_failed");
  }
  return std::unexpected("no_free_name");
}

}  // namespace tovek::shell
