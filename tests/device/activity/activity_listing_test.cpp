#include "device/activity_listing.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "build_config/build_config.h"
#include "support/temp_folder.h"

namespace tovek::device {
namespace {

namespace fs = std::filesystem;

TEST(ActivityListing, CountsAreWholeNumbersFromOne) {
  EXPECT_EQ(parse_activity_count(std::nullopt), 20u);
  EXPECT_EQ(parse_activity_count("5"), 5u);
  for (const char* bad : {"0", "-1", "abc", "5x", "", "1e3", "100001"}) {
    auto count = parse_activity_count(std::string_view(bad));
    ASSERT_FALSE(count) << bad;
    EXPECT_TRUE(count.error().starts_with("--activity wants a number of requests from 1 to 100000")) << bad;
  }
}

TEST(ActivityListing, PrintsTheLastLinesOfThisUsersRecord) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const test_support::TempFolder tmp("listing");
  const fs::path& state = tmp.path();
  const fs::path folder = state / std::string(build_config::kAppId);
  fs::create_directories(folder);
  {
    std::ofstream(folder / "activity.jsonl")
        << R"({"time":"2025-01-02T03:04:05.000Z","id":"a","op":"exec","command":"true","outcome":"ok","exitCode":0})"
           "\n"
        << R"({"time":"2025-01-02T03:04:06.000Z","id":"b","op":"read","path":"x","outcome":"ok","bytes":3})"
           "\n";
  }
  FolderSources sources;
  sources.local_state = [&] { return platform::FolderResult(state); };
  std::ostringstream out, err;
  EXPECT_EQ(print_activity(1, out, err, sources), 0);
  EXPECT_EQ(out.str(), "What the gateway asked of this computer, oldest first (record: " +
                           (folder / "activity.jsonl").string() + ")\n\n" +
                           "TIME                 ID  OP    RESULT   MS  WHAT\n"
                           "2025-01-02 03:04:06  b   read  ok, 3 B   -  x\n");
  EXPECT_EQ(err.str(), "");

  sources.local_state = [] {
    return platform::FolderResult(std::unexpected(std::string("the home folder is unknown")));
  };
  std::ostringstream none, why;
  EXPECT_EQ(print_activity(20, none, why, sources), 1);
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(why.str(), "tovek: the activity record is unavailable: the home folder is unknown\n");
  fs::remove_all(state);
}

}  // namespace
}  // namespace tovek::device
