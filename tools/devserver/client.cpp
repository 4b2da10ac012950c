#include "devserver/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tovek::devserver {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

std::expected<HttpAnswer, std::string> http_call(std::uint16_t port, const std::string& operator_token,
                                                 const std::string& method, const std::string& target,
                                                 const std::string& json_body) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return std::unexpected("cannot reach the devserver on port " + std::to_string(port) + ": " + ec.message());
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::content_type, "application/json");
  req.set("X-Tovek-Operator", operator_token);
  req.body() = json_body;
  req.prepare_payload();
  http::write(stream, req, ec);
  if (ec) return std::unexpected("send failed: " + ec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  http::read(stream, buffer, parser, ec);
  if (ec) return std::unexpected("no answer: " + ec.message());
  return HttpAnswer{parser.get().result_int(), parser.get().body()};
}

}  // namespace tovek::devserver
