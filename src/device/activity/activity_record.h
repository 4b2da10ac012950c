// The local record of what the gateway asked of this computer: one JSON line per request in
// "activity.jsonl" in the agent's state folder, so the user can look back at what ran and what came of it.
//
// Writing never holds up or fails a request: lines go through a bounded queue to a thread of their own;
// a full queue or a failing disk drops lines, and the next line written counts them in "dropped".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <boost/json/object.hpp>

namespace tovek::device::activity {

inline constexpr std::string_view kActivityFileName = "activity.jsonl";
// The one older file kept beside it once the current one reaches the size limit.
inline constexpr std::string_view kOlderActivityFileName = "activity.jsonl.1";

struct ActivityRecordOptions {
  std::filesystem::path folder;     // created (0700) when missing
  std::size_t rotate_at = 1 << 20;  // bytes; a line that would pass it starts a new file
  std::size_t queue_limit = 256;    // lines waiting for the disk
  // Test seam: runs on the writer thread each time it takes a batch of lines, before writing them.
  std::function<void()> before_batch;
};

class ActivityRecord {
 public:
  explicit ActivityRecord(ActivityRecordOptions options);
  // Writes what is still queued, then ends the writer thread.
  ~ActivityRecord();
  ActivityRecord(const ActivityRecord&) = delete;
  ActivityRecord& operator=(const ActivityRecord&) = delete;

  // Queues one line (its members in the order they should appear) and returns at once.
  void add(boost::json::object line);

  // Waits until every line added so far is written or dropped, at most `limit`. False on time-out.
  bool flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Waits until `count` lines in all have been added and then written or dropped (for callers that
  // cannot know when the last `add` happens). False on time-out.
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));

  std::filesystem::path file() const { return options_.folder / kActivityFileName; }
  std::filesystem::path older_file() const { return options_.folder / kOlderActivityFileName; }

 private:
  void run();
  bool write_line(std::string_view line);

  ActivityRecordOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<boost::json::object> queue_;
  std::size_t dropped_by_queue_ = 0;  // lines refused for a full queue, not yet reported
  std::size_t settled_ = 0;           // lines written or dropped so far
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

// The record of this process, installed by the agent's start. Without one, `record` does nothing.
void install_record(std::shared_ptr<ActivityRecord> record);
std::shared_ptr<ActivityRecord> installed_record();
void record(boost::json::object line);

}  // namespace tovek::device::activity
