// The TLS data centres of the ctest fixture "datacentre" (scripts/tls-fixture.sh): one per server
// certificate ("good", "wrong-name", "expired", "no-issuer", "self-signed"), each with the access
// list of code 7001 (gateway "gw", receiver "rx"); fixture.ini holds their ports and the tokens,
// beside the certificates ("ca.pem", "other-ca.pem") and each data centre's log ("<name>.log").
// Also a CA certificate put into the current user's root store for the time of a test.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/text/text_convert.h"

namespace cloudlink::testing {

#ifdef FERROW_TLS_FIXTURE_DIR
// A file of the fixture's folder, as a Windows path.
inline std::wstring TlsFixtureFile(const char* name) {
  std::wstring path = text::ToWide(std::string(FERROW_TLS_FIXTURE_DIR) + "/" + name);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

inline int TlsFixturePort(const char* server, const wchar_t* key = L"TlsPort") {
  return static_cast<int>(GetPrivateProfileIntW(text::ToWide(server).c_str(), key, 0,
                                                TlsFixtureFile("fixture.ini").c_str()));
}

// "GatewayToken" (7001 gateway gw) or "ReceiverToken" (7001 receiver rx).
inline std::string TlsFixtureToken(const wchar_t* key) {
  wchar_t buffer[128] = {};
  GetPrivateProfileStringW(L"Fixture", key, L"", buffer, 128, TlsFixtureFile("fixture.ini").c_str());
  return text::ToNarrow(buffer);
}

// The secure URL of one data centre, under the name its certificates carry.
inline std::string TlsFixtureUrl(const char* server) {
  return "wss://localhost:" + std::to_string(TlsFixturePort(server)) + "/test";
}

inline std::string TlsFixtureLog(const char* server) {
  std::ifstream file(TlsFixtureFile((std::string(server) + ".log").c_str()).c_str(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
#endif

// The first certificate of a PEM file in the current user's "Root" store while the object lives.
// The registry provider, since deleting through the system provider does not work under Wine; it
// writes the registry when committed, so each change is committed at once.
class ScopedRootCertificate {
 public:
  explicit ScopedRootCertificate(const std::wstring& pemFile) {
    std::ifstream file(pemFile.c_str(), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
      return;
    }
    der_.resize(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der_.data()), &size, nullptr, nullptr);
    HCERTSTORE store = OpenRoot();
    if (!store) return;
    added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                              size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE &&
             CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr) != FALSE;
    CertCloseStore(store, 0);
  }
  ~ScopedRootCertificate() {
    if (!added_) return;
    HCERTSTORE store = OpenRoot();
    if (!store) return;
    PCCERT_CONTEXT mine = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                                       static_cast<DWORD>(der_.size()));
    PCCERT_CONTEXT found =
        mine ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr) : nullptr;
    if (found) CertDeleteCertificateFromStore(found);  // frees `found`
    if (mine) CertFreeCertificateContext(mine);
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
  }
  ScopedRootCertificate(const ScopedRootCertificate&) = delete;
  ScopedRootCertificate& operator=(const ScopedRootCertificate&) = delete;

  bool added() const { return added_; }

 private:
  static HCERTSTORE OpenRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }

  std::string der_;
  bool added_ = false;
};

}  // namespace cloudlink::testing
