/*
 * Builds a server-side TLS context from the certificate and key files and puts it in place of the
 * current one. All the work is done on a local context; current_ and subject_ change only at the
 * end, so a Load that returns false leaves the earlier pair untouched.
 */
#include "tools/datacentre/tls_context.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace datacentre {

namespace asio = boost::asio;

bool TlsContext::Load(std::string* error) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // Renegotiation only serves attacks on a link like this one; compression leaks secrets.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                  SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(native, kTls13Suites) != 1) {
    *error = "the TLS library takes none of the cipher suites";
    return false;
  }
  boost::system::error_code ec;
  context->use_certificate_chain_file(certificate_file_, ec);
  if (ec) {
    *error = "cannot use the certificate " + certificate_file_ + ": " + ec.message();
    return false;
  }
  context->use_private_key_file(key_file_, asio::ssl::context::pem, ec);
  if (ec) {
    *error = "cannot use the key " + key_file_ + ": " + ec.message();
    return false;
  }
  // Two readable files can still belong to different pairs, for instance when only one of them was
  // replaced.
  if (SSL_CTX_check_private_key(native) != 1) {
    *error = "the key " + key_file_ + " does not belong to the certificate " + certificate_file_;
    return false;
  }
  std::string subject = "(no subject)";
  // The get0 form only lends the certificate, which the context goes on owning, so it must not be
  // freed here.
  if (X509* certificate = SSL_CTX_get0_certificate(native)) {
    char line[256];
    X509_NAME_oneline(X509_get_subject_name(certificate), line, sizeof line);
    subject = line;
  }
  current_ = std::move(context);
  subject_ = std::move(subject);
  return true;
}

}  // namespace datacentre
