#include "device/identity/file_read.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <thread>

#include "device/identity/support.h"

namespace tovek::device {
namespace {

using testing::TempFolder;
using testing::write_text;

TEST(ReadSmallFile, ReadsWholeFilesUpToTheLimit) {
  TempFolder dir;
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool read;
  };
  const Case cases[] = {
      {0, 16, true},
      {1, 16, true},
      {16, 16, true},
      {17, 16, false},
      {0, 0, true},
      {1, 0, false},
      {5000, 1 << 20, true},
      {(1 << 20) - 1, 1 << 20, true},
      {1 << 20, 1 << 20, true},
      {(1 << 20) + 1, 1 << 20, false},
  };
  for (const Case& c : cases) {
    std::string text(c.size, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    write_text(dir.path() / "f", text);
    const auto got = read_small_file(dir.path() / "f", c.limit);
    ASSERT_EQ(got.has_value(), c.read) << c.size << " bytes, limit " << c.limit;
    if (got) {
      EXPECT_EQ(got->text(), text) << c.size << " bytes";
    }
  }
}

TEST(ReadSmallFile, MissingFilesAndFoldersAreUnreadable) {
  TempFolder dir;
  EXPECT_FALSE(read_small_file(dir.path() / "absent"));
  EXPECT_FALSE(read_small_file(dir.path()));
}

// A pipe has no size to go by: its bytes are taken as they come, up to the limit.
TEST(ReadSmallFile, ReadsWhatHasNoSizeUpToTheLimit) {
  TempFolder dir;
  const auto fifo = dir.path() / "fifo";
  const std::string text(20000, 'x');
  // A reader that stops early leaves the writer with a broken pipe, which must only end its write.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  for (const std::size_t limit : {std::size_t{20000}, std::size_t{1 << 20}, std::size_t{19999}, std::size_t{100}}) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      std::size_t written = 0;
      while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;  // the reader stopped early
        written += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    const auto got = read_small_file(fifo, limit);
    writer.join();
    ::unlink(fifo.c_str());
    ASSERT_EQ(got.has_value(), limit >= text.size()) << "limit " << limit;
    if (got) {
      EXPECT_EQ(got->text(), text);
    }
  }
  ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace tovek::device
