// What a process holds at one moment, read from /proc: resident memory, open descriptors, threads and
// child processes.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

namespace tovek::soak {

struct ProcessSample {
  long rss_kib = 0;
  int fds = 0;
  int threads = 0;
  int children = 0;
};

// Nullopt when the process is gone.
std::optional<ProcessSample> sample_process(pid_t pid);

// What the open descriptors are, by kind ("socket", "pipe", "anon_inode:[pidfd]", a file's path), with
// their counts: what a failure shows when descriptors were left open.
std::string open_descriptors(pid_t pid);

// The smallest, middle and largest of each measure over some samples, as one line of text.
std::string describe(const std::vector<ProcessSample>& samples);

}  // namespace tovek::soak
