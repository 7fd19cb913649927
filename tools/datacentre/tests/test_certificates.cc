/*
 * Creates a set of keys and certificates by running openssl commands one after another in a fresh
 * temporary directory. The commands form a chain in which later ones read files that earlier ones
 * wrote, and the first failure stops it. The directory belongs to the object and is deleted with
 * it, so paths handed out are good only while the object lives. Two file helpers, one of them used
 * here for the extension files, are open to tests as well.
 */
#include "tools/datacentre/tests/test_certificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace datacentre::testing {

TestCertificates::~TestCertificates() {
  if (directory_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

bool TestCertificates::Make(std::string* error) {
  char pattern[] = "/tmp/datacentre-certs-XXXXXX";
  if (!mkdtemp(pattern)) {
    *error = "cannot make a temporary directory";
    return false;
  }
  // Stored before any command runs, so the destructor also clears up after a Make that fails
  // halfway.
  directory_ = pattern;
  const std::string d = directory_;
  const std::string log = d + "/openssl.log";
  // -nodes leaves the new key without a passphrase, so openssl does not stop to ask for one.
  const std::string ec_key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  // Each step: an openssl command line; its output goes to the log.
  const std::string steps[] = {
      "req -x509" + ec_key + " -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -subj /CN=Datacentre-Test-CA -days 2 -addext basicConstraints=critical,CA:true"
          " -addext keyUsage=critical,keyCertSign,cRLSign",
      "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/server.key",
      "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/other.key",
      "req -new -key " + d + "/server.key -subj /CN=localhost -out " + d + "/server.csr",
      "x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 2 -extfile " + d + "/localhost.ext -subj "
          "/CN=localhost/O=First -out " + d + "/good.pem",
      "x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 2 -extfile " + d + "/localhost.ext -subj "
          "/CN=localhost/O=Second -out " + d + "/second.pem",
      "x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 2 -extfile " + d + "/wrong-name.ext -subj "
          "/CN=wrong.example/O=Wrong-Name -out " + d + "/wrong-name.pem",
      // Ended yesterday.
      "x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days -1 -extfile " + d + "/localhost.ext -subj "
          "/CN=localhost/O=Expired -out " + d + "/expired.pem",
      "req -x509 -key " + d + "/server.key -subj /CN=localhost/O=Self-Signed -days 2 -addext "
          "subjectAltName=DNS:localhost -out " + d + "/self-signed.pem",
  };
  // The signing steps read these files through -extfile, so they must exist before the loop
  // starts.
  if (!WriteFile(d + "/localhost.ext",
                 "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n") ||
      !WriteFile(d + "/wrong-name.ext",
                 "subjectAltName=DNS:wrong.example\nextendedKeyUsage=serverAuth\n")) {
    *error = "cannot write into " + d;
    return false;
  }
  for (const std::string& step : steps) {
    // Output is appended, so on a failure the log shows the earlier steps too, with the failing
    // one last.
    const std::string command = "openssl " + step + " >>" + log + " 2>&1";
    if (std::system(command.c_str()) != 0) {
      std::ifstream file(log);
      std::ostringstream text;
      text << file.rdbuf();
      *error = "failed: " + command + "\n" + text.str();
      return false;
    }
  }
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  // The copy lies in the target's own directory, hence normally on the same file system, where
  // rename swaps it in as one step. A reader of the target finds either the old or the new
  // content, not half a file.
  const std::string beside = to + ".new";
  std::filesystem::copy_file(from, beside, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  std::filesystem::rename(beside, to, ec);
  return !ec;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Small texts sit in the stream's buffer, and a full disk may show only when they are flushed. A
  // failed open also ends up as false here.
  return static_cast<bool>(file.flush());
}

}  // namespace datacentre::testing
