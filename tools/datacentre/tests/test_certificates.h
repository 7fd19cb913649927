// Certificates made at test time with the `openssl` command, in a temporary directory that goes
// with the object: a test CA, and server certificates for "localhost" signed by it (two, to tell a
// reload from none), for another name, expired, and one signed by itself. All leaf certificates
// share one P-256 key, so any of them can replace another under the same key file.
#pragma once

#include <string>

namespace datacentre::testing {

class TestCertificates {
 public:
  TestCertificates() = default;
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  ~TestCertificates();

  // Returns false with the reason (and openssl's output) in *error.
  bool Make(std::string* error);

  const std::string& directory() const { return directory_; }
  std::string ca() const { return directory_ + "/ca.pem"; }
  std::string key() const { return directory_ + "/server.key"; }
  std::string good() const { return directory_ + "/good.pem"; }            // O=First
  std::string second_good() const { return directory_ + "/second.pem"; }   // O=Second
  std::string wrong_name() const { return directory_ + "/wrong-name.pem"; }
  std::string expired() const { return directory_ + "/expired.pem"; }
  std::string self_signed() const { return directory_ + "/self-signed.pem"; }
  std::string other_key() const { return directory_ + "/other.key"; }       // fits none of them

 private:
  std::string directory_;
};

// Copies a file over another (write beside, then rename, as an operator's deployment would).
bool ReplaceFile(const std::string& from, const std::string& to);

// Writes text to a file.
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace datacentre::testing
