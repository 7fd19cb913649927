// CServerCertificate: the check of the data centre's certificate, done by the program itself on
// every TLS connection before anything is sent (Schannel under Wine accepts any certificate). The
// chain must lead to a trusted root without any error (no partial chain), be valid today, allow
// server authentication and carry the expected host name. Trusted roots are the Windows root
// store, or, when a CA file is named, the certificates of that file alone.
//
// Threads: used by one thread at a time (the socket's user-interface thread).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace cloudlink {

enum class CertificateVerdict { kTrusted, kNotTrusted, kNameMismatch, kExpired };

// The status text of a refused certificate: "certificate not trusted", "name does not match",
// "expired"; empty for kTrusted.
const char* CertificateVerdictText(CertificateVerdict verdict);

class CServerCertificate {
 public:
  CServerCertificate() = default;
  ~CServerCertificate();
  CServerCertificate(const CServerCertificate&) = delete;
  CServerCertificate& operator=(const CServerCertificate&) = delete;

  // Trust the certificates of this PEM file alone; an empty path trusts the Windows root store.
  // False when a named file holds no certificate (then nothing is trusted at all).
  bool TrustOnly(const std::wstring& caFile);
  CertificateVerdict Check(PCCERT_CONTEXT certificate, const std::wstring& serverName) const;

 private:
  void Release();

  bool exclusive_ = false;
  HCERTSTORE roots_ = nullptr;           // the CA file's certificates
  HCERTCHAINENGINE engine_ = nullptr;    // chains that end only in roots_
};

}  // namespace cloudlink
