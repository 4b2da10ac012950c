#include "device/identity/damaged_file.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/diagnostics.h"
#include "core/utc_time.h"
#include "device/identity/identity.h"

namespace tovek::device {
namespace {

namespace fs = std::filesystem;

bool taken(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return status.type() != fs::file_type::not_found;
}

// Copies sort by name in the order they were made: the time is fixed-width, and a suffix only follows a
// name already taken in the same second.
bool made_before(const std::string& a, const std::string& b) {
  const std::size_t stamp = std::string_view("20250102T030405Z").size();
  const std::string_view time_a = std::string_view(a).substr(0, stamp), time_b = std::string_view(b).substr(0, stamp);
  if (time_a != time_b) return time_a < time_b;
  const auto suffix = [&](const std::string& s) {
    return s.size() > stamp + 1 ? std::stoul(s.substr(stamp + 1)) : 1UL;
  };
  return suffix(a) < suffix(b);
}

}  // namespace

std::expected<std::string, core::IoError> set_damaged_file_aside(const fs::path& file,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::size_t keep) {
  const fs::path folder = file.parent_path();
  const std::string prefix = file.filename().string() + ".damaged-";
  const std::string stamp = core::compact_utc(now);

  std::string name = prefix + stamp;
  for (int n = 2; taken(folder / name); ++n) {
    if (n > 99) return std::unexpected(core::IoError{"no free name for the damaged copy", 0});
    name = prefix + stamp + "-" + std::to_string(n);
  }
  std::error_code ec;
  fs::rename(file, folder / name, ec);
  if (ec) return std::unexpected(core::IoError{ec.message(), ec.value()});

  // Older copies beyond the newest `keep` go; a failure to remove one is left for the next time.
  std::vector<std::string> copies;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const std::string rest = entry.starts_with(prefix) ? entry.substr(prefix.size()) : std::string();
    const bool dated =
        rest.size() >= stamp.size() && rest[stamp.size() - 1] == 'Z' &&
        (rest.size() == stamp.size() ||
         (rest[stamp.size()] == '-' && rest.size() > stamp.size() + 1 && rest.size() <= stamp.size() + 10 &&
          rest.find_first_not_of("0123456789", stamp.size() + 1) == std::string::npos));
    if (dated) copies.push_back(rest);
  }
  std::sort(copies.begin(), copies.end(), made_before);
  for (std::size_t i = 0; i + keep < copies.size(); ++i) {
    std::error_code ignored;
    fs::remove(folder / (prefix + copies[i]), ignored);
  }
  return name;
}

void keep_damaged_identity(const fs::path& data_folder, std::chrono::system_clock::time_point now) {
  auto kept = set_damaged_file_aside(data_folder / kIdentityFileName, now);
  if (kept) {
    core::diag("device identity could not be read; kept it as {} and started unpaired: pair this computer again",
               {*kept});
  } else {
    core::diag("device identity could not be read and could not be kept aside: {}", {kept.error().text});
  }
}

}  // namespace tovek::device
