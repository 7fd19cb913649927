#include "cloudlink/server_certificate.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace cloudlink {
namespace {

// The Windows 7 layout of CERT_CHAIN_ENGINE_CONFIG (up to hExclusiveTrustedPeople): the larger
// layouts of later headers are refused with E_INVALIDARG by older systems and by Wine.
constexpr DWORD kEngineConfigSize =
    offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
static_assert(kEngineConfigSize == 80, "the Windows 7 layout of the chain engine configuration");

constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEnd[] = "-----END CERTIFICATE-----";

}  // namespace

const char* CertificateVerdictText(CertificateVerdict verdict) {
  switch (verdict) {
    case CertificateVerdict::kTrusted: return "";
    case CertificateVerdict::kNotTrusted: return "certificate not trusted";
    case CertificateVerdict::kNameMismatch: return "name does not match";
    case CertificateVerdict::kExpired: return "expired";
  }
  return "certificate not trusted";
}

CServerCertificate::~CServerCertificate() { Release(); }

void CServerCertificate::Release() {
  if (engine_) CertFreeCertificateChainEngine(engine_);
  if (roots_) CertCloseStore(roots_, 0);
  engine_ = nullptr;
  roots_ = nullptr;
  exclusive_ = false;
}

bool CServerCertificate::TrustOnly(const std::wstring& caFile) {
  Release();
  if (caFile.empty()) return true;
  // From here on only the file's roots count, even when it cannot be read: a named CA file that is
  // missing must not fall back to the wider root store.
  exclusive_ = true;
  roots_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!roots_) return false;
  std::ifstream file(std::filesystem::path(caFile), std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int added = 0;
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at + 1)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(at, end + sizeof(kEnd) - 1 - at);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
      continue;
    }
    if (CertAddEncodedCertificateToStore(roots_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      ++added;
    }
  }
  if (added == 0) return false;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = kEngineConfigSize;
  config.hExclusiveRoot = roots_;
  if (!CertCreateCertificateChainEngine(&config, &engine_)) {
    engine_ = nullptr;
    return false;
  }
  return true;
}

CertificateVerdict CServerCertificate::Check(PCCERT_CONTEXT certificate, const std::wstring& serverName) const {
  if (!certificate) return CertificateVerdict::kNotTrusted;
  // A named CA file without a usable engine trusts nothing.
  if (exclusive_ && !engine_) return CertificateVerdict::kNotTrusted;

  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof(chainPara);
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The intermediates the server sent come with the certificate's own store.
  if (!CertGetCertificateChain(engine_, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                               &chain) ||
      !chain) {
    return CertificateVerdict::kNotTrusted;
  }
  const DWORD chainErrors = chain->TrustStatus.dwErrorStatus;

  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof(https);
  https.dwAuthType = AUTHTYPE_SERVER;
  https.pwszServerName = const_cast<wchar_t*>(serverName.c_str());
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof(policyPara);
  policyPara.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS policyStatus{};
  policyStatus.cbSize = sizeof(policyStatus);
  const BOOL policyRan = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus);
  CertFreeCertificateChain(chain);

  // Dates first: an expired certificate of a trusted CA says so rather than "not trusted".
  if (chainErrors & CERT_TRUST_IS_NOT_TIME_VALID) return CertificateVerdict::kExpired;
  // Any error at all in the chain (Wine's policy passes a partial chain): not trusted.
  if (chainErrors != CERT_TRUST_NO_ERROR) return CertificateVerdict::kNotTrusted;
  if (!policyRan) return CertificateVerdict::kNotTrusted;
  switch (static_cast<HRESULT>(policyStatus.dwError)) {
    case S_OK: return CertificateVerdict::kTrusted;
    case CERT_E_CN_NO_MATCH: return CertificateVerdict::kNameMismatch;
    case CERT_E_EXPIRED: return CertificateVerdict::kExpired;
    default: return CertificateVerdict::kNotTrusted;
  }
}

}  // namespace cloudlink
