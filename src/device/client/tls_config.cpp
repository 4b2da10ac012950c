#include "device/client/tls_config.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "build_config/build_config.h"

namespace tovek::device::client {
namespace {

std::string openssl_error_text(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

std::string_view built_in_trust_anchors() { return build_config::trust_anchors_pem(); }

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_client_context(
    std::string_view trust_anchors_pem) {
  namespace ssl = boost::asio::ssl;
  ERR_clear_error();
  std::shared_ptr<ssl::context> context;
  try {
    context = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception&) {
    return std::unexpected(openssl_error_text("cannot create the TLS context"));
  }
  SSL_CTX* ctx = context->native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return std::unexpected(openssl_error_text("cannot limit the TLS versions"));
  }

  // A store of our own, filled only from the built-in roots.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return std::unexpected(openssl_error_text("cannot create the certificate store"));
  SSL_CTX_set_cert_store(ctx, store);  // the context owns it from here
  BIO* bio = BIO_new_mem_buf(trust_anchors_pem.data(), static_cast<int>(trust_anchors_pem.size()));
  if (bio == nullptr) return std::unexpected(openssl_error_text("cannot read the trust anchors"));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the PEM text reads as an error
  if (added == 0) return std::unexpected(std::string("no trust anchors"));

  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return context;
}

bool expect_server_name(SSL* ssl, std::string_view host) {
  std::string name(host);
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(name, ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!ec) {
    // Server name indication carries DNS names only.
    return X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str()) == 1;
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) return false;
  return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
}

}  // namespace tovek::device::client
