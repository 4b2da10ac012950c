// The TLS client settings of a gateway link: TLS 1.2 and 1.3, the library's default suites and groups,
// server certificates checked against the roots built into the program only (the system's store is
// never consulted), no client certificate.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

namespace tovek::device::client {

// Built once per link. The error text is for the "device tls setup failed" line.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_client_context(
    std::string_view trust_anchors_pem);

// The program's built-in roots: the Mozilla set plus the extra roots of the build.
std::string_view built_in_trust_anchors();

// Sets the name the server certificate must carry on one connection: a DNS name (also sent as the
// server name indication) or an IP address literal (checked against the certificate's IP entries).
// False when OpenSSL refuses it.
bool expect_server_name(SSL* ssl, std::string_view host);

}  // namespace tovek::device::client
