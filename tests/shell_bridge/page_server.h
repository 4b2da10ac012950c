// A small HTTP server on a loopback port for web-view tests: fixed answers by path (any method), and a
// record of the paths asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovek::shell::bridge::testing {

class PageServer {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Answers `path` (without query) with `body`; `headers` are extra header lines, each ending in "\r\n"
  // (they may replace the HTML content type, and a Content-Length of their own stands for a connection
  // lost before the end); `status` is the status line's code and text. `delay_ms` holds the answer back.

  void add(std::string path, std::string body, std::string headers = {}, std::string status = "200 OK",
           int delay_ms = 0);
  // Every request target (path and query) asked for so far, in order.
  std::vector<std::string> requests() const;
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

 private:
  void serve();
  void answer(int client);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  struct Answer {
    std::string body;
    std::string headers;
    std::string status;
    int delay_ms = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Answer> pages_;
  std::vector<std::string> requests_;
  std::vector<std::thread> clients_;
  std::thread thread_;
};

}  // namespace tovek::shell::bridge::testing
