#include "core/diagnostics.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <string>

#include <unistd.h>

namespace tovek::core {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

// One write(2) per line keeps lines from different threads whole. A closed or broken standard error must
// neither fail nor kill the process, so SIGPIPE is held back for this thread and any pending one is eaten.
void write_line(const std::string& line) {
#ifdef _WIN32
  // No SIGPIPE on Windows: a closed standard error just fails the write.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const int n = ::_write(2, data, static_cast<unsigned>(left));
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
#else
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set) == 0;
  const bool was_pending = [&] {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }();

  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }

  if (masked) {
    if (!was_pending) {
      timespec zero{};
      while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  }
#endif
}

}  // namespace

void diag(std::string_view message) {
  {
    std::lock_guard lock(sink_mutex());
    if (sink()) {
      sink()(message);
      return;
    }
  }
  std::string line;
  line.reserve(message.size() + 8);
  line.append("tovek: ").append(message).push_back('\n');
  write_line(line);
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = values.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (next != values.end() && pattern.compare(i, 2, "{}") == 0) {
      out.append(*next++);
      i += 2;
    } else {
      out.push_back(pattern[i++]);
    }
  }
  return out;
}

void diag(std::string_view pattern, std::initializer_list<std::string_view> values) {
  diag(std::string_view(fill(pattern, values)));
}

void set_diagnostics_sink(std::function<void(std::string_view)> new_sink) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(new_sink);
}

}  // namespace tovek::core
