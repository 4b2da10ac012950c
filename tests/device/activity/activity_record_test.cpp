#include "device/activity/activity_record.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "support/temp_folder.h"

namespace tovek::device::activity {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using test_support::TempFolder;

std::vector<json::object> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<json::object> out;
  std::string text;
  while (std::getline(in, text)) out.push_back(json::parse(text).as_object());
  return out;
}

ActivityRecordOptions in(const fs::path& folder, std::size_t rotate_at = 1 << 20) {
  ActivityRecordOptions options;
  options.folder = folder;
  options.rotate_at = rotate_at;
  return options;
}

json::object line(int n) { return json::object{{"id", "r" + std::to_string(n)}, {"op", "exec"}}; }

std::vector<std::string> ids(const std::vector<json::object>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.emplace_back(l.at("id").as_string());
  return out;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ActivityRecord, AppendsLinesInOrderToAPrivateFile) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "state" / "app.id";
  {
    ActivityRecord record(in(folder));
    for (int i = 1; i <= 3; ++i) record.add(line(i));
    ASSERT_TRUE(record.flush());
    EXPECT_EQ(mode_of(record.file()), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    record.add(line(4));
  }  // the destructor writes what is still queued
  const auto lines = lines_of(folder / "activity.jsonl");
  EXPECT_EQ(ids(lines), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
  // Members keep the order they were given in.
  EXPECT_EQ(json::serialize(lines[0]), R"({"id":"r1","op":"exec"})");
}

TEST(ActivityRecord, NarrowsAFileOthersCouldRead) {
  TempFolder tmp;
  { std::ofstream(tmp.path() / "activity.jsonl") << json::serialize(line(0)) << "\n"; }
  fs::permissions(tmp.path() / "activity.jsonl", fs::perms(0644));
  ActivityRecord record(in(tmp.path()));
  record.add(line(1));
  ASSERT_TRUE(record.flush());
  EXPECT_EQ(mode_of(record.file()), 0600u);
  EXPECT_EQ(ids(lines_of(record.file())), (std::vector<std::string>{"r0", "r1"}));
}

TEST(ActivityRecord, RotatesAtTheLimitKeepingOneOlderFile) {
  TempFolder tmp;
  // Each line is 24 bytes with its line feed ({"id":"rN","op":"exec"}); four fit under 100.
  ActivityRecord record(in(tmp.path(), 100));
  for (int i = 1; i <= 9; ++i) {
    record.add(line(i));
    ASSERT_TRUE(record.flush());
  }
  EXPECT_EQ(ids(lines_of(record.older_file())), (std::vector<std::string>{"r5", "r6", "r7", "r8"}));
  EXPECT_EQ(ids(lines_of(record.file())), (std::vector<std::string>{"r9"}));
  EXPECT_EQ(mode_of(record.older_file()), 0600u);
  EXPECT_FALSE(fs::exists(tmp.path() / "activity.jsonl.2"));
  EXPECT_LE(fs::file_size(record.older_file()), 100u);
}

TEST(ActivityRecord, AFailingDiskDropsLinesAndTheNextLineCountsThem) {
  TempFolder tmp;
  // A file where the folder should be: every write fails, for root too.
  const fs::path folder = tmp.path() / "state";
  { std::ofstream(folder) << "in the way"; }
  ActivityRecord record(in(folder));
  record.add(line(1));
  record.add(line(2));
  ASSERT_TRUE(record.flush());

  fs::remove(folder);
  record.add(line(3));
  record.add(line(4));
  ASSERT_TRUE(record.flush());
  const auto lines = lines_of(record.file());
  ASSERT_EQ(ids(lines), (std::vector<std::string>{"r3", "r4"}));
  EXPECT_EQ(lines[0].at("dropped").to_number<int>(), 2);
  EXPECT_FALSE(lines[1].contains("dropped"));
}

TEST(ActivityRecord, AFullQueueDropsLinesInsteadOfWaiting) {
  TempFolder tmp;
  std::promise<void> writer_holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool first = true;
  ActivityRecordOptions options = in(tmp.path());
  options.queue_limit = 2;
  options.before_batch = [&] {
    if (!std::exchange(first, false)) return;
    writer_holding.set_value();
    released.wait();
  };
  ActivityRecord record(std::move(options));
  record.add(line(1));
  writer_holding.get_future().wait();                // the writer took r1 and waits: the queue is empty again
  for (int i = 2; i <= 5; ++i) record.add(line(i));  // r2, r3 fit; r4, r5 do not
  release.set_value();
  ASSERT_TRUE(record.flush());
  record.add(line(6));
  ASSERT_TRUE(record.flush());

  const auto lines = lines_of(record.file());
  ASSERT_EQ(ids(lines), (std::vector<std::string>{"r1", "r2", "r3", "r6"}));
  EXPECT_FALSE(lines[0].contains("dropped"));
  EXPECT_EQ(lines[1].at("dropped").to_number<int>(), 2);
  EXPECT_FALSE(lines[3].contains("dropped"));
}

TEST(ActivityRecord, RecordingWithoutAnInstalledRecordDoesNothing) {
  install_record(nullptr);
  record(line(1));  // must not crash or block
  TempFolder tmp;
  auto installed = std::make_shared<ActivityRecord>(in(tmp.path()));
  install_record(installed);
  record(line(2));
  ASSERT_TRUE(installed->flush());
  install_record(nullptr);
  EXPECT_EQ(ids(lines_of(installed->file())), (std::vector<std::string>{"r2"}));
}

}  // namespace
}  // namespace tovek::device::activity
