// A real gateway for the tests: TLS WebSocket server on 127.0.0.1, one thread per connection, each
// connection driven by the test's own script with plain blocking calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "device/client/mailbox.h"

namespace tovek::device::client::testing {

struct ServerFrame {
  enum class Kind { text, binary, closed } kind = Kind::closed;
  std::string text;
  std::optional<std::uint16_t> close_code;
};

// How a gateway ends a connection after sending its close frame. Real servers and load balancers do all
// of these.
enum class AfterClose {
  answer_awaited,      // waits for the device's answer, then closes TLS and TCP in order
  cut_after_answer,    // reads the device's answer, then ends TCP without a TLS close_notify
  cut_before_answer,   // ends TCP right away without a close_notify; reads nothing of the device's
  reset_after_answer,  // reads the device's answer, then resets TCP
  silent,              // reads and ignores everything, answers nothing, keeps TCP open until the device leaves
};

class GatewayConn {
 public:
  using Stream = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

  int index = 0;
  std::string target;                     // the upgrade request's target
  std::vector<std::string> header_names;  // lower-case, in order
  std::atomic<int> pings_seen{0};
  Mailbox<int>* ping_events = nullptr;  // one item per ping from the device

  // The next text or binary message; pings are answered on the way. `closed` on a close frame (with
  // its code) or when the connection failed.
  ServerFrame read();
  bool send_text(std::string_view text);
  bool send_binary(std::string_view bytes);
  bool ping();
  // Sends a close frame with `code` (nullopt: without a code), then ends as `after` says. For the
  // ways other than the first, nothing may be read through the WebSocket layer afterwards.
  void close(std::optional<std::uint16_t> code, AfterClose after = AfterClose::answer_awaited);
  // Cuts the connection without a close frame.
  void drop();
  // Ends TCP with a reset when the script returns (instead of an orderly end).
  void reset_on_return();
  // Reads the raw TLS stream, answering nothing, until the device ends the connection; the close code
  // of the first close frame seen (0 for one without a code), or nullopt when none came.
  std::optional<std::uint16_t> stay_silent();
  // Answers each ping with a pong past the WebSocket layer and pushes to `delivered` once the pong has
  // reached the device's end of the connection (none of it left unacknowledged), until the device ends
  // the connection. A test that moves the clock at each ping then knows the pong is the device's to
  // read, whatever the loopback's retransmissions under load.
  void answer_pings_until_closed(Mailbox<int>& delivered);
  // Binary frames of `size` bytes until `count` went out or a send failed; `after_each` runs after
  // every frame sent with the number sent so far. The number sent.
  int flood(std::size_t size, int count, const std::function<void(int sent)>& after_each = {});

  // Reads the next message at no more than `bytes_per_second`, a little at a time, as a slow uplink
  // delivers it; its size, or nullopt when the connection failed or closed first.
  std::optional<std::size_t> read_slowly(std::size_t bytes_per_second);
  // Writes `bytes` to the TLS stream as they are, past the WebSocket layer (a frame the layer would
  // never write).
  bool write_raw(std::string_view bytes);
  // Ends TLS with a close_notify (the TCP connection stays open).
  void end_tls();

  // Sends a challenge with `nonce` and returns the hello that answers it (empty when none came).
  std::string challenge(std::string_view nonce = "nonce-1");
  bool ready() { return send_text(R"({"t":"ready"})"); }
  // challenge + ready; the hello text.
  std::string accept_device(std::string_view nonce = "nonce-1");

  Stream* stream = nullptr;
  bool reset_at_end = false;
};

struct GatewayOptions {
  // A throwaway self-signed certificate no client trusts, instead of the dev CA's.
  bool untrusted_certificate = false;
  // Accept TCP and then never speak TLS.
  bool stall_before_tls = false;
  // A small fixed receive buffer and small segments, so that what the device writes and the gateway
  // leaves unread fills the kernel's buffers within a few hundred KiB, whatever the machine's autotuning.
  bool tight_buffers = false;
  // Nagle's algorithm off on each connection, as a gateway tuned for small messages has it (the
  // benchmarks); the tests keep the system's default.
  bool no_delay = false;
  // A Sec-WebSocket-Extensions value for the upgrade's answer, whatever the device offered.
  std::string extension_answer = {};
};

class TestGateway {
 public:
  using Script = std::function<void(GatewayConn&)>;
  explicit TestGateway(Script script, GatewayOptions options = {});
  ~TestGateway();

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/device") const;
  int accepted() const { return accepted_.load(); }

  // Free-form notes the scripts leave for the test, and words the test sends to the scripts.
  Mailbox<std::string>& notes() { return notes_; }
  Mailbox<std::string>& commands() { return commands_; }
  Mailbox<int>& pings() { return pings_; }

 private:
  void accept_loop();
  void serve(boost::asio::ip::tcp::socket socket, int index);

  Script script_;
  GatewayOptions options_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<boost::asio::ip::tcp::socket::native_handle_type> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
  Mailbox<std::string> notes_;
  Mailbox<std::string> commands_;
  Mailbox<int> pings_;
};

// A port on 127.0.0.1 that refuses connections for as long as this object lives: bound, never
// listening, so no other test on the machine can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  std::uint16_t port() const { return port_; }
  std::string url() const;

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::uint16_t port_ = 0;
};

// A self-signed certificate and key for 127.0.0.1, made now, in PEM.
struct PemPair {
  std::string certificate;
  std::string key;
};
PemPair make_self_signed_certificate();

}  // namespace tovek::device::client::testing
