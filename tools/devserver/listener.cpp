#include "devserver/listener.h"

#include <boost/asio/error.hpp>

namespace tovek::devserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::expected<tcp::acceptor, std::string> listen_on(asio::io_context& io, std::uint16_t port, std::string_view role,
                                                    std::string_view option) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return acceptor;

  const std::string where = "127.0.0.1:" + std::to_string(port);
  std::string message;
  if (ec == asio::error::address_in_use) {
    message = "the " + std::string(role) + " port " + std::to_string(port) +
              " is already in use, most likely by another devserver (is `make run` already running?). Stop it, or "
              "choose another port with " +
              std::string(option) + " N";
    if (role == "web") message += " and start the program with TOVEK_APP_URL=http://127.0.0.1:N/";
  } else if (ec == asio::error::access_denied) {
    message = "not allowed to listen on " + where + " (" + std::string(role) + "); choose a port above 1023 with " +
              std::string(option) + " N";
  } else {
    message = "cannot listen on " + where + " (" + std::string(role) + "): " + ec.message();
  }
  return std::unexpected(message);
}

}  // namespace tovek::devserver
