#include "devserver/gateway.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/base64url.h"
#include "core/crypto.h"
#include "core/diagnostics.h"
#include "core/json.h"

namespace tovek::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

std::string time_stamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", std::localtime(&t));
  return buf;
}

std::string text_of(const boost::json::object& o, std::string_view key) {
  const auto* s = core::json::find_string(o, key);
  return s ? std::string(s->data(), s->size()) : std::string();
}

std::string challenge_text(const std::string& nonce) {
  return core::json::canonical_json(boost::json::object{{"t", "challenge"}, {"v", 1}, {"nonce", nonce}});
}

std::string ready_text() { return R"({"t":"ready"})"; }

}  // namespace

struct Gateway::SentRequest {
  std::string id;
  std::string op;
  std::string what;
  std::string sent_at;
  std::optional<std::string> answer;
  bool ok = false;
};

namespace {

std::string what_of(const std::string& op, const boost::json::value& args) {
  const auto* object = args.if_object();
  if (object == nullptr) return {};
  if (op == "exec") return text_of(*object, "command");
  std::string what = text_of(*object, "path");
  if (op == "write") {
    if (const auto* content = core::json::find_string(*object, "content")) {
      what += " (" + std::to_string(content->size()) + " bytes)";
    }
  }
  return what;
}

// The answer in words: "exit 3", "17 bytes read", "denied_path", "paused" ...
std::string answer_in_words(const std::string& op, const std::string& text, bool& ok) {
  ok = false;
  auto parsed = core::json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return "an answer that is not JSON";
  const auto& answer = parsed->get_object();
  const auto* verdict = core::json::find(answer, "ok");
  if (verdict == nullptr || !verdict->is_bool()) return "an answer without a verdict";
  if (!verdict->get_bool()) {
    const std::string code = text_of(answer, "code");
    const std::string message = text_of(answer, "message");
    return message.empty() || message == code ? code : code + " (" + message + ")";
  }
  ok = true;
  const auto* result = core::json::find(answer, "result");
  const auto* fields = result ? result->if_object() : nullptr;
  if (fields == nullptr) return "done";
  if (op == "exec") {
    const auto* exit_code = core::json::find(*fields, "exitCode");
    std::string words = exit_code && exit_code->is_int64() ? "exit " + std::to_string(exit_code->get_int64())
                                                           : std::string("ended without an exit code");
    const auto* truncated = core::json::find(*fields, "truncated");
    if (truncated && truncated->is_bool() && truncated->get_bool()) words += ", output cut short";
    return words;
  }
  const auto* bytes = core::json::find(*fields, "bytes");
  const std::string count = bytes && bytes->is_int64() ? std::to_string(bytes->get_int64()) : std::string("?");
  return count + (op == "write" ? " bytes written" : " bytes read");
}

}  // namespace

struct Gateway::Waiter {
  explicit Waiter(asio::any_io_executor ex, std::string device) : timer(ex), device_id(std::move(device)) {}
  asio::steady_timer timer;
  std::string device_id;
  std::optional<std::string> response;
};

// One device connection. Reads run in the session coroutine; writes go through the outbox so that the
// operator's requests, cancels and closes never interleave frames.
struct GatewaySession : std::enable_shared_from_this<GatewaySession> {
  using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  GatewaySession(Gateway& gw, tcp::socket socket)
      : gateway(gw), ws(std::move(socket), gw.tls()), wake(ws.get_executor()) {}

  void send(std::string text) {
    outbox.push_back(Outgoing{std::move(text), 0, false});
    wake.cancel();
  }
  void close(std::uint16_t code) {
    outbox.push_back(Outgoing{{}, code, true});
    wake.cancel();
  }

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    beast::error_code ec;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(20));
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    co_await ws.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    ws.read_message_max(1 << 20);

    const std::string nonce = core::base64url_encode([] {
      core::Bytes b(18);
      core::secure_random(b);
      return b;
    }());
    ws.text(true);
    // Message texts are built before each co_await: GCC 12 cannot keep string literals in a coroutine frame.
    const std::string challenge = challenge_text(nonce);
    co_await ws.async_write(asio::buffer(challenge), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;

    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    auto hello = core::json::parse_strict(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    if (!hello || !hello->is_object() ||
        gateway.registry().check_hello(hello->get_object(), nonce) != HelloVerdict::accepted) {
      gateway.note("hello refused: closing with 4401");
      co_await ws.async_close(websocket::close_reason(4401), asio::redirect_error(use_awaitable, ec));
      co_return;
    }
    device_id = text_of(hello->get_object(), "deviceId");
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));

    const std::string ready = ready_text();
    co_await ws.async_write(asio::buffer(ready), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    gateway.attach(device_id, self);

    asio::co_spawn(ws.get_executor(), write_loop(), asio::detached);
    for (;;) {
      co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      handle_text(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
    if (ec == websocket::error::closed) {
      gateway.note("device " + device_id + " closed the link (code " + std::to_string(ws.reason().code) + ")");
    } else {
      gateway.note("device " + device_id + " link ended: " + ec.message());
    }
    done = true;
    wake.cancel();
    gateway.detach(device_id, this);
  }

  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    beast::error_code ec;
    while (!done) {
      if (outbox.empty()) {
        wake.expires_at(asio::steady_timer::time_point::max());
        co_await wake.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      Outgoing item = std::move(outbox.front());
      outbox.pop_front();
      if (item.is_close) {
        co_await ws.async_close(websocket::close_reason(item.code), asio::redirect_error(use_awaitable, ec));
        co_return;
      }
      co_await ws.async_write(asio::buffer(item.text), asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
    }
  }

  void handle_text(const std::string& text) {
    auto msg = core::json::parse_strict(text);
    if (!msg || !msg->is_object()) return;
    const auto& o = msg->get_object();
    const std::string t = text_of(o, "t");
    if (t == "state") {
      const auto* paused = core::json::find(o, "paused");
      if (paused && paused->is_bool()) {
        if (Device* d = gateway.registry().find(device_id)) d->paused = paused->get_bool();
        gateway.note("device " + device_id + (paused->get_bool() ? " paused" : " resumed"));
      }
    } else if (t == "res") {
      gateway.deliver_response(text_of(o, "id"), text);
    }
  }

  struct Outgoing {
    std::string text;
    std::uint16_t code;
    bool is_close;
  };

  Gateway& gateway;
  Stream ws;
  asio::steady_timer wake;
  std::deque<Outgoing> outbox;
  std::string device_id;
  bool done = false;
};

Gateway::Gateway(asio::io_context& io, Registry& registry, RequestSigner signer, const std::filesystem::path& cert_file,
                 const std::filesystem::path& key_file, tcp::acceptor listener)
    : io_(io),
      registry_(registry),
      signer_(std::move(signer)),
      tls_(asio::ssl::context::tls_server),
      acceptor_(std::move(listener)) {
  tls_.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  tls_.use_certificate_chain_file(cert_file.string());
  tls_.use_private_key_file(key_file.string(), asio::ssl::context::pem);
  port_ = acceptor_.local_endpoint().port();
}

Gateway::~Gateway() = default;

void Gateway::start() { asio::co_spawn(io_, accept_loop(), asio::detached); }

asio::awaitable<void> Gateway::accept_loop() {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    auto session = std::make_shared<GatewaySession>(*this, std::move(socket));
    asio::co_spawn(io_, session->run(), asio::detached);
  }
}

void Gateway::note(std::string event) {
  events_.push_back(time_stamp() + " " + event);
  while (events_.size() > 200) events_.pop_front();
  core::diag("devserver: {}", {event});
}

void Gateway::attach(const std::string& device_id, std::shared_ptr<GatewaySession> session) {
  if (auto it = sessions_.find(device_id); it != sessions_.end() && it->second) {
    it->second->close(4409);  // a newer connection of the same device takes over
  }
  sessions_[device_id] = std::move(session);
  if (Device* d = registry_.find(device_id)) d->connected = true;
  note("device " + device_id + " connected");
}

void Gateway::detach(const std::string& device_id, const GatewaySession* session) {
  auto it = sessions_.find(device_id);
  if (it == sessions_.end() || it->second.get() != session) return;
  sessions_.erase(it);
  if (Device* d = registry_.find(device_id)) d->connected = false;
  for (auto& [id, waiter] : waiters_) {
    if (waiter->device_id == device_id) waiter->timer.cancel();
  }
}

void Gateway::deliver_response(const std::string& id, std::string text) {
  auto it = waiters_.find(id);
  if (it == waiters_.end()) {
    note("late or unknown response " + id);
    return;
  }
  it->second->response = std::move(text);
  it->second->timer.cancel();
}

asio::awaitable<std::expected<std::string, std::string>> Gateway::request(const std::string& device_id,
                                                                          const std::string& id, const std::string& op,
                                                                          const boost::json::value& args,
                                                                          std::chrono::milliseconds wait) {
  auto it = sessions_.find(device_id);
  if (it == sessions_.end()) co_return std::unexpected(std::string("not_connected"));
  auto waiter = std::make_shared<Waiter>(io_.get_executor(), device_id);
  waiters_[id] = waiter;
  it->second->send(signer_.signed_request(device_id, id, op, args, wall_clock_ms()));
  note("request " + id + " " + op + " sent to " + device_id);
  auto sent = std::make_shared<SentRequest>();
  sent->id = id;
  sent->op = op;
  sent->what = what_of(op, args);
  sent->sent_at = time_stamp();
  sent_.push_front(sent);
  while (sent_.size() > 50) sent_.pop_back();

  waiter->timer.expires_after(wait);
  beast::error_code ec;
  co_await waiter->timer.async_wait(asio::redirect_error(use_awaitable, ec));
  waiters_.erase(id);
  if (waiter->response) {
    note("response " + id + " received");
    sent->answer = answer_in_words(op, *waiter->response, sent->ok);
    co_return std::move(*waiter->response);
  }
  const std::string failure = ec ? "disconnected" : "timeout";
  sent->answer = "no answer: " + failure;
  co_return std::unexpected(failure);
}

boost::json::array Gateway::activity() const {
  boost::json::array out;
  for (const auto& sent : sent_) {
    boost::json::object entry{{"id", sent->id}, {"op", sent->op}, {"what", sent->what}, {"sentAt", sent->sent_at}};
    entry["answer"] = sent->answer ? boost::json::value(*sent->answer) : boost::json::value(nullptr);
    entry["ok"] = sent->answer ? boost::json::value(sent->ok) : boost::json::value(nullptr);
    out.push_back(std::move(entry));
  }
  return out;
}

bool Gateway::cancel(const std::string& device_id, const std::string& id) {
  auto it = sessions_.find(device_id);
  if (it == sessions_.end()) return false;
  it->second->send(core::json::canonical_json(boost::json::object{{"t", "cancel"}, {"id", id}}));
  note("cancel " + id + " sent to " + device_id);
  return true;
}

bool Gateway::revoke(const std::string& device_id) {
  auto it = sessions_.find(device_id);
  const bool connected = it != sessions_.end();
  if (connected) it->second->send(R"({"t":"revoke"})");
  registry_.remove(device_id);
  note("device " + device_id + " revoked");
  return connected;
}

bool Gateway::close_with(const std::string& device_id, std::uint16_t code) {
  auto it = sessions_.find(device_id);
  if (it == sessions_.end()) return false;
  it->second->close(code);
  return true;
}

}  // namespace tovek::devserver
