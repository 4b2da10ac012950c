// The stand-in gateway: a TLS WebSocket server that authenticates devices by challenge and hello, keeps one
// connection per device, and carries signed requests to them and their answers back.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "devserver/registry.h"
#include "devserver/request_signer.h"

namespace tovek::devserver {

struct GatewaySession;

class Gateway {
 public:
  // `listener` is bound already (see listen_on). Throws when the certificate or key cannot be loaded.
  Gateway(boost::asio::io_context& io, Registry& registry, RequestSigner signer, const std::filesystem::path& cert_file,
          const std::filesystem::path& key_file, boost::asio::ip::tcp::acceptor listener);
  ~Gateway();

  std::uint16_t port() const { return port_; }
  void start();

  // Sends a signed request and waits for its "res" answer text. Errors: "not_connected", "timeout",
  // "disconnected".
  boost::asio::awaitable<std::expected<std::string, std::string>> request(const std::string& device_id,
                                                                          const std::string& id, const std::string& op,
                                                                          const boost::json::value& args,
                                                                          std::chrono::milliseconds wait);
  // {"t":"cancel","id"} to the device; false when it is not connected.
  bool cancel(const std::string& device_id, const std::string& id);
  // {"t":"revoke"} to the device, and the device is forgotten.
  bool revoke(const std::string& device_id);
  // A closing frame with this status to the device's connection (for trying the device's reactions).
  bool close_with(const std::string& device_id, std::uint16_t code);

  // Recent events, newest last, for the operator page and the tests.
  const std::deque<std::string>& events() const { return events_; }
  void note(std::string event);

  // The last requests sent and how they were answered, newest first, for the demo page: the request id,
  // "op", "what" (the command or path), "sentAt", and "answer" in words (null while it is awaited) with
  // "ok". Answers are summed up, never copied: no output or file content.
  boost::json::array activity() const;

  // Called by sessions.
  void attach(const std::string& device_id, std::shared_ptr<GatewaySession> session);
  void detach(const std::string& device_id, const GatewaySession* session);
  void deliver_response(const std::string& id, std::string text);
  Registry& registry() { return registry_; }
  boost::asio::ssl::context& tls() { return tls_; }

 private:
  boost::asio::awaitable<void> accept_loop();

  struct Waiter;
  struct SentRequest;
  boost::asio::io_context& io_;
  Registry& registry_;
  RequestSigner signer_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::map<std::string, std::shared_ptr<GatewaySession>> sessions_;
  std::map<std::string, std::shared_ptr<Waiter>> waiters_;
  std::deque<std::string> events_;
  std::deque<std::shared_ptr<SentRequest>> sent_;
};

}  // namespace tovek::devserver
