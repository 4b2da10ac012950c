#include "device/client/test_gateway.h"

#ifdef _WIN32
#include <winsock2.h>
#define SHUT_RDWR SD_BOTH
#else
#include <sys/socket.h>
#endif

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "build_config/build_config.h"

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

void GatewayConn::close(std::optional<std::uint16_t> code) {
  beast::error_code ec;
  stream->close(code ? websocket::close_reason(*code) : websocket::close_reason{}, ec);
}

void GatewayConn::drop() {
  ::shutdown(beast::get_lowest_layer(*stream).native_handle(), SHUT_RDWR);
}

std::string GatewayConn::challenge(std::string_view nonce) {
  std::string text = R"({"nonce":")" + std::string(nonce) + R"(","t":"challenge","v":1})";
  if (!send_text(text)) return {};
  ServerFrame hello = read();
  return hello.kind == ServerFrame::Kind::text ? hello.text : std::string();
}

std::string GatewayConn::accept_device(std::string_view nonce) {
  std::string hello = challenge(nonce);
  if (!hello.empty()) ready();
  return hello;
}

RefusingPort::RefusingPort() {
  socket_.open(tcp::v4());
  socket_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = socket_.local_endpoint().port();
}

std::string RefusingPort::url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/device"; }

namespace {

void load_server_identity(asio::ssl::context& tls, bool untrusted) {
  if (untrusted) {
    PemPair pair = make_self_signed_certificate();
    tls.use_certificate_chain(asio::buffer(pair.certificate));
    tls.use_private_key(asio::buffer(pair.key), asio::ssl::context::pem);
    return;
  }
  const std::string dir(build_config::kDevMaterialDir);
  tls.use_certificate_chain_file(dir + "/server.pem");
  tls.use_private_key_file(dir + "/server.key", asio::ssl::context::pem);
}

}  // namespace

TestGateway::TestGateway(Script script, GatewayOptions options)
    : script_(std::move(script)),
      options_(options),
      tls_(asio::ssl::context::tls_server),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  load_server_identity(tls_, options_.untrusted_certificate);
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

TestGateway::~TestGateway() {
  stopping_ = true;
  {
    std::lock_guard lock(mutex_);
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
      threads.swap(threads_);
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
    if (ec || stopping_) break;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(socket.native_handle());
    ++accepted_;
    threads_.emplace_back([this, s = std::move(socket), i = index++]() mutable { serve(std::move(s), i); });
  }
}

void TestGateway::serve(tcp::socket socket, int index) {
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
  stream.control_callback([&conn](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) {
      ++conn.pings_seen;
      conn.ping_events->push(conn.index);
    }
  });
  stream.accept(request, ec);
  if (!ec) script_(conn);
  beast::error_code ignored;
  beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
  forget_fd();
  beast::get_lowest_layer(stream).close(ignored);
}

PemPair make_self_signed_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
  }
  X509_sign(cert, key, EVP_sha256());

  PemPair out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  out.certificate.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  size = BIO_get_mem_data(bio, &data);
  out.key.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace tovek::device::client::testing
