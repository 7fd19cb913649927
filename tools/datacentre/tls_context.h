// The server side of the encrypted link: certificate chain and key from PEM files, TLS 1.2 at least,
// ECDHE key exchange with AES-GCM only (TLS 1.3 with its AES-GCM suites). The Windows programs'
// Schannel under Wine speaks TLS 1.2 with ECDHE and AES-256-GCM, so that pair is always offered.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace datacentre {

// The TLS 1.2 suites offered, strongest first; the server's order decides.
inline constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
inline constexpr char kTls13Suites[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";

// Holds the context that new TLS connections are made with. A reload builds a whole new context;
// connections keep the context they started with (each holds a reference), so a reload drops
// nobody. Used on the I/O thread only.
class TlsContext {
 public:
  TlsContext(std::string certificate_file, std::string key_file)
      : certificate_file_(std::move(certificate_file)), key_file_(std::move(key_file)) {}

  // Reads the files again. On failure the context in use stays and *error says why.
  bool Load(std::string* error);

  std::shared_ptr<boost::asio::ssl::context> current() const { return current_; }
  // The subject of the certificate in use, for the log.
  const std::string& subject() const { return subject_; }

 private:
  const std::string certificate_file_;
  const std::string key_file_;
  std::shared_ptr<boost::asio::ssl::context> current_;
  std::string subject_;
};

}  // namespace datacentre
