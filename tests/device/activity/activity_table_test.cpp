#include "device/activity/activity_table.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "support/temp_folder.h"

namespace tovek::device::activity {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

json::object parse(std::string_view text) { return json::parse(text).as_object(); }

class ActivityTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(ActivityTable, ShowsEachKindOfLineInWords) {
  const std::vector<json::object> lines = {
      parse(R"({"time":"2025-01-02T03:04:05.678Z","id":"op-1","op":"exec","command":"ls -la","cwd":"/home/u",)"
            R"("outcome":"ok","exitCode":3,"stdoutBytes":245,"stderrBytes":5,"responseBytes":300,"durationMs":27})"),
      parse(R"({"time":"2025-01-02T03:04:06.000Z","id":"op-2","op":"read","path":"~/a.txt",)"
            R"("resolvedPath":"/home/u/a.txt","outcome":"failed","code":"error","message":"io_error","durationMs":1})"),
      parse(R"({"time":"2025-01-02T03:04:07.000Z","id":"op-3","op":"write","path":"/tmp/n","resolvedPath":"/tmp/n",)"
            R"("bytes":17,"outcome":"ok","durationMs":2,"dropped":4})"),
      parse(R"({"time":"2025-01-02T03:04:08.000Z","id":"op-4","op":"zap","outcome":"refused","code":"bad_sig"})"),
  };
  const std::string table = format_table(lines);
  EXPECT_EQ(table,
            "TIME                 ID    OP     RESULT                      MS  WHAT\n"
            "2025-01-02 03:04:05  op-1  exec   exit 3, out 245 B, err 5 B  27  ls -la  (in /home/u)\n"
            "2025-01-02 03:04:06  op-2  read   failed: error (io_error)     1  ~/a.txt -> /home/u/a.txt\n"
            "(4 lines could not be recorded)\n"
            "2025-01-02 03:04:07  op-3  write  ok                           2  /tmp/n, 17 bytes\n"
            "2025-01-02 03:04:08  op-4  zap    refused: bad_sig             -\n")
      << table;
}

TEST_F(ActivityTable, RecordedTextCannotSteerTheTerminal) {
  const std::string table = format_table({parse(
      R"({"time":"x","id":"a\u001b[2J","op":"exec","command":"echo hi\n\u001b]0;owned\u0007\u009b","outcome":"ok"})")});
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_EQ(table.find('\x07'), std::string::npos) << table;
  EXPECT_EQ(table.find("\xC2\x9B"), std::string::npos) << table;
  EXPECT_NE(table.find("echo hi ?]0;owned??"), std::string::npos) << table;
  EXPECT_EQ(format_table({}), "TIME  ID  OP  RESULT  MS  WHAT\n(no requests recorded yet)\n");
}

TEST_F(ActivityTable, ReadsTheLastLinesAcrossTheOlderFile) {
  const test_support::TempFolder tmp("activity-table");
  const fs::path& folder = tmp.path();
  { std::ofstream(folder / "activity.jsonl.1") << "{\"id\":\"a\"}\n{\"id\":\"b\"}\n"; }
  // A line cut short by a crash is skipped.
  { std::ofstream(folder / "activity.jsonl") << "{\"id\":\"c\"}\n{\"id\":\"d\"}\n{\"id\":\"e\""; }
  const auto ids = [](const std::vector<json::object>& lines) {
    std::string out;
    for (const auto& l : lines) out += std::string(l.at("id").as_string());
    return out;
  };
  EXPECT_EQ(ids(read_last_lines(folder, 3)), "bcd");
  EXPECT_EQ(ids(read_last_lines(folder, 20)), "abcd");
  EXPECT_EQ(ids(read_last_lines(folder / "missing", 20)), "");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tovek::device::activity
