/*
 * Runs the client side of TLS through Schannel without touching a socket: the caller passes in
 * received bytes, and plain text and bytes to send are appended to its strings. Start yields the
 * first handshake message, OnReceived carries the handshake to its end and then decrypts, Encrypt
 * works only while the channel is established, and Shutdown adds the closing message. Reads need
 * not end on a record boundary, so received_ keeps what has not been consumed yet. Credentials are
 * acquired once and outlive the single connections, whose state FreeContext clears.
 */
#include "cloudlink/tls_channel.h"

// SCH_CREDENTIALS is declared only with the block list on.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include <algorithm>
#include <cstring>

namespace cloudlink {
namespace {

// ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate the output tokens. That is why token buffers
// start out null and must go to FreeContextBuffer on every path, including the failing ones.
constexpr ULONG kRequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
// Schannel checks nothing of the certificate: CServerCertificate does, always.
constexpr DWORD kCredentialFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
constexpr DWORD kWantedProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
// The most plain text a single TLS record may carry, 2^14 bytes.
constexpr std::size_t kMaxRecordPlain = 16384;

wchar_t* PackageName() { return const_cast<wchar_t*>(UNISP_NAME_W); }

bool AcquireCredentials(CredHandle& handle) {
  // SCH_CREDENTIALS lets Windows offer TLS 1.3 beside 1.2; older systems know only SCHANNEL_CRED.
  // Wine ignores the limits of the first: the protocol is checked again after the handshake.
  TLS_PARAMETERS parameters{};
  // This field lists what is switched off, the reverse of grbitEnabledProtocols in the older
  // structure below.
  parameters.grbitDisabledProtocols = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = kCredentialFlags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  if (AcquireCredentialsHandleW(nullptr, PackageName(), SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr,
                                &handle, nullptr) == SEC_E_OK) {
    return true;
  }
  // Reached after any failure of the first call, not just on systems that do not know the newer
  // structure. This path offers TLS 1.2 alone.
  SCHANNEL_CRED classic{};
  classic.dwVersion = SCHANNEL_CRED_VERSION;
  classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  classic.dwFlags = kCredentialFlags;
  return AcquireCredentialsHandleW(nullptr, PackageName(), SECPKG_CRED_OUTBOUND, nullptr, &classic, nullptr,
                                   nullptr, &handle, nullptr) == SEC_E_OK;
}

// Appends a buffer Schannel allocated and frees it.
void TakeToken(SecBuffer& buffer, std::string& out) {
  if (!buffer.pvBuffer) return;
  if (buffer.cbBuffer) out.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
  FreeContextBuffer(buffer.pvBuffer);
  buffer.pvBuffer = nullptr;
}

}  // namespace

// The context is deleted before the credentials it was made from.
CTlsChannel::~CTlsChannel() {
  FreeContext();
  if (haveCredentials_) FreeCredentialsHandle(&credentials_);
}

void CTlsChannel::FreeContext() {
  if (haveContext_) DeleteSecurityContext(&context_);
  haveContext_ = false;
  established_ = false;
  // Bytes left over from an old connection would otherwise be fed into the next handshake.
  received_.clear();
  sizes_ = {};
}

// Drops the connection state without producing a closing message, unlike Shutdown.
void CTlsChannel::Reset() { FreeContext(); }

// May be called again on the same object; the previous connection is dropped first. If acquiring
// credentials fails, the flag stays false and the next call tries again.
bool CTlsChannel::Start(const std::wstring& serverName, std::string& out) {
  FreeContext();
  if (!haveCredentials_) {
    haveCredentials_ = AcquireCredentials(credentials_);
    if (!haveCredentials_) return false;
  }
  // Kept as a member because the later handshake and shutdown calls pass the same target name
  // again.
  serverName_ = serverName;
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &token};
  ULONG attributes = 0;
  lastStatus_ = InitializeSecurityContextW(&credentials_, nullptr, serverName_.data(), kRequestFlags, 0, 0, nullptr, 0,
                                           &context_, &outDesc, &attributes, nullptr);
  // Without any server input the first step can only ask to continue, so even SEC_E_OK counts as
  // failure. In that case the context is deleted here, because haveContext_ is still false and
  // FreeContext would pass over it.
  if (lastStatus_ != SEC_I_CONTINUE_NEEDED) {
    if (token.pvBuffer) FreeContextBuffer(token.pvBuffer);
    if (lastStatus_ == SEC_E_OK) DeleteSecurityContext(&context_);
    return false;
  }
  haveContext_ = true;
  TakeToken(token, out);
  return true;
}

// One call may bring the end of the handshake together with the first records: what Handshake
// leaves in received_ goes straight on to Decrypt. A partial message or record simply waits for
// the next call.
CTlsChannel::Result CTlsChannel::OnReceived(std::string_view bytes, std::string& plain, std::string& out) {
  if (!haveContext_) return Result::kFailed;
  received_.append(bytes);
  Result result = Result::kEstablished;
  if (!established_) {
    result = Handshake(out);
    if (result != Result::kEstablished) return result;
  }
  const Result decrypted = Decrypt(plain, out);
  // The news of the finished handshake must reach the caller even when records followed it.
  return decrypted == Result::kFailed || decrypted == Result::kClosed ? decrypted : result;
}

CTlsChannel::Result CTlsChannel::Handshake(std::string& out) {
  for (;;) {
    // The second buffer goes in empty so that Schannel can mark it SECBUFFER_EXTRA when it did not
    // use all of the input.
    SecBuffer input[2] = {{static_cast<ULONG>(received_.size()), SECBUFFER_TOKEN, received_.data()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, input};
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    lastStatus_ = InitializeSecurityContextW(&credentials_, &context_, serverName_.data(), kRequestFlags, 0, 0,
                                             &inDesc, 0, nullptr, &outDesc, &attributes, nullptr);
    // Nothing was consumed, so received_ stays whole and the next bytes are appended to it.
    if (lastStatus_ == SEC_E_INCOMPLETE_MESSAGE) {
      if (token.pvBuffer) FreeContextBuffer(token.pvBuffer);
      return Result::kContinue;
    }
    if (lastStatus_ != SEC_E_OK && lastStatus_ != SEC_I_CONTINUE_NEEDED) {
      if (token.pvBuffer) FreeContextBuffer(token.pvBuffer);
      return Result::kFailed;
    }
    TakeToken(token, out);
    if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0) {
      // The extra bytes are the tail of the input. With 900 bytes received and 200 extra, the
      // first 700 are erased and the 200 remain for the next round or for Decrypt.
      received_.erase(0, received_.size() - input[1].cbBuffer);
    } else {
      received_.clear();
    }
    if (lastStatus_ == SEC_E_OK) {
      // The sizes exist only once the handshake is complete, and Encrypt lays out its records by
      // them. established_ is set after both checks, so a failure here leaves Encrypt refusing.
      if (QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) return Result::kFailed;
      // Below TLS 1.2 is refused even when Schannel let it through.
      if ((Protocol() & kWantedProtocols) == 0) return Result::kFailed;
      established_ = true;
      return Result::kEstablished;
    }
    // Bytes still held go round again at once; waiting for the peer could stall, as it may have
    // sent all it has to send for now.
    if (received_.empty()) return Result::kContinue;
  }
}

CTlsChannel::Result CTlsChannel::Decrypt(std::string& plain, std::string& out) {
  while (!received_.empty()) {
    // DecryptMessage works in place and uses the spare buffers to describe header, data, trailer
    // and unused input. Their positions are not relied on, so the loop below looks them up by
    // type.
    SecBuffer buffers[4] = {{static_cast<ULONG>(received_.size()), SECBUFFER_DATA, received_.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    lastStatus_ = DecryptMessage(&context_, &desc, 0, nullptr);
    // Part of a record is no error: it stays in received_ until the rest arrives, and the channel
    // remains established.
    if (lastStatus_ == SEC_E_INCOMPLETE_MESSAGE) return Result::kEstablished;
    if (lastStatus_ != SEC_E_OK && lastStatus_ != SEC_I_RENEGOTIATE && lastStatus_ != SEC_I_CONTEXT_EXPIRED) {
      return Result::kFailed;
    }
    std::size_t data = 0;
    std::string extra;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA) {
        data = buffer.cbBuffer;
        plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      } else if (buffer.BufferType == SECBUFFER_EXTRA) {
        extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      }
    }
    received_.swap(extra);  // the buffers pointed into received_: copied out first
    // Data already appended to plain stays valid for the caller, but nothing behind the closing
    // message is decrypted.
    if (lastStatus_ == SEC_I_CONTEXT_EXPIRED) return Result::kClosed;
    // Wine reports the server's close_notify as a record of no data with nothing after it.
    if (lastStatus_ == SEC_E_OK && data == 0 && received_.empty()) return Result::kClosed;
    if (lastStatus_ == SEC_I_RENEGOTIATE) {
      // TLS 1.3 post-handshake messages (or a renegotiation): the handshake goes on with the rest.
      established_ = false;
      // While established_ is false Encrypt refuses, and if more bytes are needed the next
      // OnReceived resumes in Handshake. Once it finishes, the loop goes on with the records left.
      const Result result = Handshake(out);
      if (result != Result::kEstablished) return result;
    }
  }
  return Result::kEstablished;
}

// Cuts the text into records and appends them to out. With a piece size of 16384, 40000 bytes
// become records of 16384, 16384 and 7232. Empty text succeeds and adds nothing.
bool CTlsChannel::Encrypt(std::string_view plain, std::string& out) {
  if (!established_) return false;
  // A reported maximum of 0 falls back to the constant, since pieces of no bytes would never
  // shorten the text and the loop would not end.
  const std::size_t piece = std::min<std::size_t>(kMaxRecordPlain, sizes_.cbMaximumMessage ? sizes_.cbMaximumMessage : kMaxRecordPlain);
  while (!plain.empty()) {
    const std::size_t size = std::min(plain.size(), piece);
    const std::size_t start = out.size();
    // Header, text and trailer need one contiguous block because encryption happens in place. The
    // record pointer is taken after the resize, which may move the string's storage.
    out.resize(start + sizes_.cbHeader + size + sizes_.cbTrailer);
    char* record = out.data() + start;
    std::memcpy(record + sizes_.cbHeader, plain.data(), size);
    SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record},
                            {static_cast<ULONG>(size), SECBUFFER_DATA, record + sizes_.cbHeader},
                            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes_.cbHeader + size},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    lastStatus_ = EncryptMessage(&context_, 0, &desc, 0);
    if (lastStatus_ != SEC_E_OK) {
      // Removes only the unfinished record; complete ones from earlier rounds of this call remain
      // in out.
      out.resize(start);
      return false;
    }
    // The trailer can turn out shorter than the room reserved for it, and stray bytes behind it
    // would corrupt the stream.
    out.resize(start + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    plain.remove_prefix(size);
  }
  return true;
}

// Closing takes two steps: the control token announces the shutdown, then a handshake call without
// input produces the message to send. Errors are not reported, and the context is freed in every
// case. Before the handshake is complete nothing is appended.
void CTlsChannel::Shutdown(std::string& out) {
  if (established_) {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof(type), SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&context_, &controlDesc) == SEC_E_OK) {
      SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &token};
      ULONG attributes = 0;
      // The status is kept local, so lastStatus_ still tells how the connection itself went.
      const SECURITY_STATUS status = InitializeSecurityContextW(&credentials_, &context_, serverName_.data(),
                                                                kRequestFlags, 0, 0, nullptr, 0, nullptr,
                                                                &outDesc, &attributes, nullptr);
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
        TakeToken(token, out);
      } else if (token.pvBuffer) {
        FreeContextBuffer(token.pvBuffer);
      }
    }
  }
  FreeContext();
}

// The caller owns the returned context and has to release it with CertFreeCertificateContext. Null
// means there is no connection or no certificate could be obtained.
PCCERT_CONTEXT CTlsChannel::RemoteCertificate() const {
  if (!haveContext_) return nullptr;
  PCCERT_CONTEXT certificate = nullptr;
  auto* context = const_cast<CtxtHandle*>(&context_);
  if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK) return nullptr;
  return certificate;
}

// Returns 0 when the protocol cannot be told. That shares no bit with kWantedProtocols, so
// Handshake refuses the connection after a failed query too.
DWORD CTlsChannel::Protocol() const {
  if (!haveContext_) return 0;
  SecPkgContext_ConnectionInfo info{};
  auto* context = const_cast<CtxtHandle*>(&context_);
  if (QueryContextAttributesW(context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return 0;
  return info.dwProtocol;
}

}  // namespace cloudlink
