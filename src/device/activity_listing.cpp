#include "device/activity_listing.h"

#include <charconv>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "core/translation.h"
#include "device/activity/activity_record.h"
#include "device/activity/activity_table.h"

namespace tovek::device {
namespace {

// Both files together hold a few thousand lines; more cannot be shown.
constexpr std::size_t kMostShown = 100000;

}  // namespace

std::expected<std::size_t, std::string> parse_activity_count(std::optional<std::string_view> text) {
  if (!text) return activity::kDefaultShownLines;
  std::size_t count = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, count);
  if (text->empty() || ec != std::errc() || ptr != end || count == 0 || count > kMostShown) {
    return std::unexpected("--activity wants a number of requests from 1 to " + std::to_string(kMostShown) +
                           ", not \"" + std::string(*text) + "\"");
  }
  return count;
}

int print_activity(std::size_t count, std::ostream& out, std::ostream& err, const FolderSources& sources) {
  auto folder = activity_folder(sources, build_config::kAppId);
  if (!folder) {
    err << "tovek: the activity record is unavailable: " << folder.error().reason << "\n";
    return 1;
  }
  const std::string record = (*folder / activity::kActivityFileName).string();
  // TRANSLATORS: {} stands for the record file's path.
  out << core::fill(_("What the gateway asked of this computer, oldest first (record: {})"), {record}) << "\n\n"
      << activity::format_table(activity::read_last_lines(*folder, count));
  out.flush();
  return 0;
}

}  // namespace tovek::device
