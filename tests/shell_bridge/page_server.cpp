/*
 * Serves canned HTTP answers over loopback to web-view tests. The constructor binds a port and
 * starts the thread running serve(), which hands each accepted connection to a thread of its own
 * running answer(). mutex_ guards the pages and the request record, which those threads share with
 * the test. On destruction the accept loop ends and serve() joins the connection threads before it
 * returns, so none outlives the object.
 */
#include "page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tovek::shell::bridge::testing {

PageServer::PageServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays zero, so the system picks a free port and getsockname() below reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("page server could not listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, so a failed setup throws with no thread running.
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before the close, so the serving thread cannot poll a descriptor number that has been
  // reused.
  thread_.join();
  ::close(listener_);
}

void PageServer::add(std::string path, std::string body, std::string headers, std::string status, int delay_ms) {
  std::lock_guard lock(mutex_);
  pages_[std::move(path)] = Answer{std::move(body), std::move(headers), std::move(status), delay_ms};
}

std::vector<std::string> PageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string PageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void PageServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // One thread per connection: the web engine may hold a connection open before it sends anything.
    clients_.emplace_back([this, client] {
      answer(client);
      ::close(client);
    });
  }
  for (auto& t : clients_) t.join();
}

void PageServer::answer(int client) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const auto first_space = request.find(' ');
  const auto second_space = request.find(' ', first_space + 1);
  // For "GET /a?x=1 HTTP/1.1" the spaces sit at 3 and 10, giving the six characters "/a?x=1"; the
  // page is then looked up as "/a".
  const std::string full_target = request.substr(first_space + 1, second_space - first_space - 1);
  std::string target = full_target;
  const auto query = target.find_first_of("?#");
  if (query != std::string::npos) target.resize(query);

  Answer answer{"<!doctype html><title>missing</title>", "", "404 Not Found", 0};
  {
    // Covers only the record and the copy of the answer, so a delayed page does not hold up other
    // requests.
    std::lock_guard lock(mutex_);
    requests_.push_back(full_target);
    const auto it = pages_.find(target);
    if (it != pages_.end()) answer = it->second;
  }
  if (answer.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
  const bool typed = answer.headers.find("Content-Type:") != std::string::npos;
  // A page may name a longer length than it sends, to stand for a connection lost mid-way.
  const bool sized = answer.headers.find("Content-Length:") != std::string::npos;
  const std::string response =
      "HTTP/1.1 " + answer.status + "\r\n" + (typed ? "" : "Content-Type: text/html; charset=utf-8\r\n") +
      answer.headers + "Cache-Control: no-store\r\nConnection: close\r\n" +
      (sized ? "" : "Content-Length: " + std::to_string(answer.body.size()) + "\r\n") + "\r\n" + answer.body;
  std::size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL turns a connection closed by the browser into an error return instead of a
    // SIGPIPE that would end the test program.
    const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace tovek::shell::bridge::testing
