/*
 * Runs a loopback TLS WebSocket server whose behaviour on each connection is decided by a test's
 * script. The accept thread hands each socket to a thread of its own, which does the TLS
 * handshake, reads the upgrade request, builds a GatewayConn and runs the script on it. A script
 * speaks either through the WebSocket layer or through the raw frame helpers, which use the TLS
 * stream beneath it. The list of open descriptors, guarded by the mutex, lets the destructor shut
 * down sockets that threads are blocked on and then join those threads.
 */
#include "device/client/test_gateway.h"

#ifdef _WIN32
#include <winsock2.h>
#define SHUT_RDWR SD_BOTH
#define SHUT_WR SD_SEND
#else
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "test_material.h"

namespace tovek::device::client::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

ServerFrame GatewayConn::read() {
  beast::flat_buffer buffer;
  beast::error_code ec;
  stream->read(buffer, ec);
  if (ec == websocket::error::closed) {
    ServerFrame frame;
    // A close frame with an empty body reports `none`, so it leaves close_code empty, just as a
    // failed connection does.
    if (stream->reason().code != websocket::close_code::none) {
      frame.close_code = static_cast<std::uint16_t>(stream->reason().code);
    }
    return frame;
  }
  if (ec) return {};
  if (stream->got_text()) return {ServerFrame::Kind::text, beast::buffers_to_string(buffer.data()), {}};
  return {ServerFrame::Kind::binary, {}, {}};
}

bool GatewayConn::send_text(std::string_view text) {
  beast::error_code ec;
  // The message type stays set on the stream, so both senders choose theirs before every write.
  stream->text(true);
  stream->write(asio::buffer(text.data(), text.size()), ec);
  return !ec;
}

bool GatewayConn::send_binary(std::string_view bytes) {
  beast::error_code ec;
  stream->binary(true);
  stream->write(asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

bool GatewayConn::ping() {
  beast::error_code ec;
  stream->ping({}, ec);
  return !ec;
}

namespace {

// Frames read and written past the WebSocket layer, so that a close can be sent without the layer's
// own waiting and the device's frames seen without answering them.
struct RawFrame {
  int opcode = -1;  // -1: the stream ended
  std::string payload;
};

// All or nothing: false means the stream ended or failed before `size` bytes came, which the frame
// reader treats as the end.
bool read_exactly(GatewayConn::Stream& stream, void* data, std::size_t size) {
  beast::error_code ec;
  asio::read(stream.next_layer(), asio::buffer(data, size), ec);
  return !ec;
}

RawFrame read_raw_frame(GatewayConn::Stream& stream) {
  unsigned char head[2];
  if (!read_exactly(stream, head, 2)) return {};
  // The low seven bits hold a length up to 125; 126 means the next two bytes hold it, 127 the next
  // eight, high byte first. Extended bytes 01 2c give (1 << 8) | 0x2c = 300.
  std::uint64_t length = head[1] & 0x7f;
  if (length >= 126) {
    unsigned char extended[8];
    const std::size_t n = length == 126 ? 2 : 8;
    if (!read_exactly(stream, extended, n)) return {};
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | extended[i];
  }
  unsigned char mask[4] = {0, 0, 0, 0};
  // Without the mask bit the mask stays all zero, and the XOR below leaves the payload as it is.
  if ((head[1] & 0x80) != 0 && !read_exactly(stream, mask, 4)) return {};
  RawFrame frame;
  frame.payload.resize(static_cast<std::size_t>(length));
  if (length > 0 && !read_exactly(stream, frame.payload.data(), frame.payload.size())) return {};
  for (std::size_t i = 0; i < frame.payload.size(); ++i)
    frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
  // Only a frame read whole gets an opcode; the early returns hand back -1, which stops the
  // callers' loops. The FIN bit is dropped, so fragments come out as separate frames.
  frame.opcode = head[0] & 0x0f;
  return frame;
}

// High byte first: 03 e8 gives 1000. The casts to unsigned char keep a byte such as e8 from being
// sign-extended into the high half.
std::uint16_t close_code_of(const RawFrame& frame) {
  if (frame.payload.size() < 2) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(frame.payload[0]) << 8) |
                                    static_cast<unsigned char>(frame.payload[1]));
}

void write_raw_close(GatewayConn::Stream& stream, std::optional<std::uint16_t> code) {
  // 0x88 is FIN plus opcode 8, close. The second byte is the length with the mask bit clear, as a
  // server must send it; code 1001 makes the frame 88 02 03 e9.
  std::string frame = {static_cast<char>(0x88), 0};
  if (code) {
    frame[1] = 2;
    frame += static_cast<char>(*code >> 8);
    frame += static_cast<char>(*code & 0xff);
  }
  beast::error_code ec;
  asio::write(stream.next_layer(), asio::buffer(frame), ec);
}

}  // namespace

void GatewayConn::close(std::optional<std::uint16_t> code, AfterClose after) {
  beast::error_code ec;
  switch (after) {
    case AfterClose::answer_awaited:
      // Beast sends the frame, then reads and discards until the device's close frame comes, so
      // this blocks for the answer.
      stream->close(code ? websocket::close_reason(*code) : websocket::close_reason{}, ec);
      return;
    case AfterClose::cut_after_answer:
    case AfterClose::reset_after_answer:
      write_raw_close(*stream, code);
      // Data and pings sent before the answer are skipped. The end of the stream also stops the
      // loop, so a device that leaves without answering does not hang the script.
      for (RawFrame frame = read_raw_frame(*stream); frame.opcode != -1 && frame.opcode != 0x8;
           frame = read_raw_frame(*stream)) {
      }
      if (after == AfterClose::reset_after_answer) {
        // This only arms the reset; it goes out when serve() closes the socket after the script
        // returns.
        reset_on_return();
      } else {
        drop();
      }
      return;
    case AfterClose::cut_before_answer: {
      write_raw_close(*stream, code);
      // Half-closed: the device's answer still lands (and is dropped unread) rather than meeting a reset.
      const auto fd = beast::get_lowest_layer(*stream).native_handle();
      ::shutdown(fd, SHUT_WR);
      char byte;
      // Takes encrypted bytes straight from the socket, below TLS, until the device ends its side
      // (0) or the connection fails (negative).
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      return;
    }
    case AfterClose::silent:
      write_raw_close(*stream, code);
      stay_silent();
      return;
  }
}

// Shuts TCP down beneath TLS, so no close_notify is sent. The descriptor stays open until serve()
// closes it.
void GatewayConn::drop() { ::shutdown(beast::get_lowest_layer(*stream).native_handle(), SHUT_RDWR); }

void GatewayConn::reset_on_return() {
  ::linger no_linger{};
  // Linger switched on with a time of zero makes close() discard unsent data and send a reset
  // instead of a FIN.
  no_linger.l_onoff = 1;
  no_linger.l_linger = 0;
  ::setsockopt(beast::get_lowest_layer(*stream).native_handle(), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&no_linger), sizeof no_linger);
  // Makes serve() skip its own shutdown, which would send a FIN ahead of the reset.
  reset_at_end = true;
}

std::optional<std::uint16_t> GatewayConn::stay_silent() {
  std::optional<std::uint16_t> code;
  for (RawFrame frame = read_raw_frame(*stream); frame.opcode != -1; frame = read_raw_frame(*stream)) {
    // Reading goes on past a close frame, and `!code` keeps a second one from replacing the first
    // code.
    if (frame.opcode == 0x8 && !code) code = close_code_of(frame);
  }
  // The device's TLS close came, or the TLS stream ended: hold TCP until the device lets go.
  char byte;
  while (::recv(beast::get_lowest_layer(*stream).native_handle(), &byte, 1, 0) > 0) {
  }
  return code;
}

void GatewayConn::answer_pings_until_closed(Mailbox<int>& delivered) {
  for (RawFrame frame = read_raw_frame(*stream); frame.opcode != -1 && frame.opcode != 0x8;
       frame = read_raw_frame(*stream)) {
    if (frame.opcode != 0x9) continue;
    // 0x8a is FIN plus opcode 10, pong. One length byte is enough because a control frame carries
    // at most 125 bytes, and a pong must echo the ping's payload.
    std::string pong = {static_cast<char>(0x8a), static_cast<char>(frame.payload.size())};
    pong += frame.payload;
    beast::error_code ec;
    asio::write(stream->next_layer(), asio::buffer(pong), ec);
    if (ec) return;
#ifndef _WIN32
    const int fd = beast::get_lowest_layer(*stream).native_handle();
    // SIOCOUTQ gives the bytes in the send queue that the peer's TCP has not acknowledged; zero
    // means its kernel has them all. A failing ioctl ends the wait too.
    for (int unacknowledged = 1; ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#endif
    delivered.push(index);
  }
}

std::optional<std::size_t> GatewayConn::read_slowly(std::size_t bytes_per_second) {
  constexpr std::size_t kStep = 8 * 1024;
  const auto start = std::chrono::steady_clock::now();
  std::size_t total = 0;
  beast::flat_buffer buffer;
  // The message state is known only after a first read, hence the test at the end.
  do {
    beast::error_code ec;
    const std::size_t n = stream->read_some(buffer, kStep, ec);
    if (ec) return std::nullopt;
    buffer.consume(n);
    total += n;
    // The wait is measured from the start, not from the last step, so time spent reading does not
    // slow the pace further. At 8192 bytes per second, 16384 bytes read means waiting until
    // 2000000 microseconds after the start. The rate must not be zero.
    std::this_thread::sleep_until(start + std::chrono::microseconds(total * 1000000 / bytes_per_second));
  } while (!stream->is_message_done());
  return total;
}

bool GatewayConn::write_raw(std::string_view bytes) {
  beast::error_code ec;
  asio::write(stream->next_layer(), asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

void GatewayConn::end_tls() {
  beast::error_code ec;
  // Asio sends close_notify and then waits for the device's own, so this blocks until that comes
  // or the stream ends.
  stream->next_layer().shutdown(ec);
}

int GatewayConn::flood(std::size_t size, int count, const std::function<void(int sent)>& after_each) {
  const std::string payload(size, 'f');
  int sent = 0;
  // The writes block, so a device that stops reading holds the loop here once the buffers are
  // full. A failed send is not counted.
  while (sent < count && send_binary(payload)) {
    ++sent;
    if (after_each) after_each(sent);
  }
  return sent;
}

std::string GatewayConn::challenge(std::string_view nonce) {
  // The nonce goes in unescaped, so it must hold nothing that JSON would need escaped.
  std::string text = R"({"nonce":")" + std::string(nonce) + R"(","t":"challenge","v":1})";
  if (!send_text(text)) return {};
  ServerFrame hello = read();
  // The first message is taken as the hello without a look at its content; a binary message, a
  // close or a failure gives an empty string.
  return hello.kind == ServerFrame::Kind::text ? hello.text : std::string();
}

std::string GatewayConn::accept_device(std::string_view nonce) {
  std::string hello = challenge(nonce);
  if (!hello.empty()) ready();
  return hello;
}

RefusingPort::RefusingPort() {
  socket_.open(tcp::v4());
  // Port 0 lets the system pick a free port, which is why the number is read back after the bind.
  socket_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = socket_.local_endpoint().port();
}

std::string RefusingPort::url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/device"; }

namespace {

void load_server_identity(asio::ssl::context& tls, bool untrusted) {
  if (untrusted) {
    PemPair pair = make_self_signed_certificate();
    // The buffers only point into `pair`; that is enough because the context parses the PEM before
    // each call returns.
    tls.use_certificate_chain(asio::buffer(pair.certificate));
    tls.use_private_key(asio::buffer(pair.key), asio::ssl::context::pem);
    return;
  }
  tls.use_certificate_chain_file(test_material::path("server.pem"));
  tls.use_private_key_file(test_material::path("server.key"), asio::ssl::context::pem);
}

}  // namespace

TestGateway::TestGateway(Script script, GatewayOptions options)
    : script_(std::move(script)), options_(options), tls_(asio::ssl::context::tls_server), acceptor_(io_) {
  const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(local.protocol());
  if (options_.tight_buffers) {
    // Set before listening, so that accepted connections inherit them and the window is sized for them.
    acceptor_.set_option(asio::socket_base::receive_buffer_size(4 * 1024));
#ifdef TCP_MAXSEG
    const int segment = 1024;
    ::setsockopt(acceptor_.native_handle(), IPPROTO_TCP, TCP_MAXSEG, reinterpret_cast<const char*>(&segment),
                 sizeof segment);
#endif
  }
  acceptor_.bind(local);
  acceptor_.listen();
  load_server_identity(tls_, options_.untrusted_certificate);
  port_ = acceptor_.local_endpoint().port();
  // Started last: the thread uses the acceptor, the TLS context and the options, and a throw from
  // the steps above must not leave a running thread behind.
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

TestGateway::~TestGateway() {
  // Set before the wake-up connection below, so that the accept loop sees it when that connection
  // arrives.
  stopping_ = true;
  {
    std::lock_guard lock(mutex_);
    // Shutdown, not close: it unblocks the reading thread while the descriptor stays that thread's
    // to close.
    for (auto fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wake the blocking accept with one last connection.
  {
    asio::io_context io;
    tcp::socket poke(io);
    beast::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  acceptor_thread_.join();
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Threads are taken out under the lock but joined without it, since each needs the mutex to
      // forget its descriptor and would otherwise deadlock.
      threads.swap(threads_);
      // Catches a socket that was accepted after the first round of shutdowns.
      for (auto fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
  }
}

std::string TestGateway::url(std::string_view path) const {
  return "wss://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TestGateway::accept_loop() {
  int index = 0;
  while (!stopping_) {
    tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    // The destructor's wake-up connection is accepted without an error, so the flag is checked
    // again here.
    if (ec || stopping_) break;
    std::lock_guard lock(mutex_);
    // Listed before its thread starts and under the same lock, so the destructor finds no thread
    // whose socket it cannot shut down.
    open_fds_.push_back(socket.native_handle());
    ++accepted_;
    threads_.emplace_back([this, s = std::move(socket), i = index++]() mutable { serve(std::move(s), i); });
  }
}

void TestGateway::serve(tcp::socket socket, int index) {
  // Kept apart because the socket is moved into the stream below, while the list is searched by
  // this number.
  const auto fd = socket.native_handle();
  auto forget_fd = [&] {
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
  };
  if (options_.stall_before_tls) {
    // Hold the connection open without a word until the gateway shuts down.
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    forget_fd();
    return;
  }
  if (options_.no_delay) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
  }
  GatewayConn::Stream stream(std::move(socket), tls_);
  beast::error_code ec;
  stream.next_layer().handshake(asio::ssl::stream_base::server, ec);
  if (ec) {
    notes_.push("tls_failed");
    forget_fd();
    return;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // Read here rather than by accept(), so that the target and header names can be recorded for the
  // script.
  http::read(stream.next_layer(), buffer, request, ec);
  if (ec) {
    forget_fd();
    return;
  }
  GatewayConn conn;
  conn.index = index;
  conn.target = std::string(request.target());
  for (const auto& field : request) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    conn.header_names.push_back(name);
  }
  conn.stream = &stream;
  conn.ping_events = &pings_;
  // Beast calls this from inside its own reads, so pings are counted only while the script reads
  // through the WebSocket layer, not through the raw helpers.
  stream.control_callback([&conn](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) {
      ++conn.pings_seen;
      conn.ping_events->push(conn.index);
    }
  });
  if (!options_.extension_answer.empty()) {
    stream.set_option(websocket::stream_base::decorator([this](websocket::response_type& response) {
      response.set(http::field::sec_websocket_extensions, options_.extension_answer);
    }));
  }
  stream.accept(request, ec);
  if (!ec) script_(conn);
  beast::error_code ignored;
  if (!conn.reset_at_end) beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
  // Forgotten before the close: afterwards the system may give the same number to another socket,
  // which the destructor would then shut down.
  forget_fd();
  beast::get_lowest_layer(stream).close(ignored);
}

PemPair make_self_signed_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The version field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago until an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // An IP address is matched against the subject alternative name.
  if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
  }
  // The signature covers the fields and extensions, so it comes after all of them.
  X509_sign(cert, key, EVP_sha256());

  PemPair out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so it is copied before the BIO is freed.
  out.certificate.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  size = BIO_get_mem_data(bio, &data);
  out.key.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace tovek::device::client::testing
