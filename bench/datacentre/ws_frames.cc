/*
 * Client side of the WebSocket protocol, working on byte buffers with no socket I/O of its own. A
 * connection sends the upgrade request, finds the end of the reply, and checks the reply against
 * the same key. Bytes after that end belong to the frame reader, which keeps fragment and close
 * state between calls and hands complete messages, pings and the close to a handler. Outgoing
 * frames are appended to a caller's string and masked there.
 */
#include "bench/datacentre/ws_frames.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace datacentre_bench {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative char values other than EOF.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when the comma-separated `list` holds `token` (case-insensitive), as Connection may.
bool ListHolds(std::string_view list, std::string_view token) {
  // With "keep-alive, Upgrade", the first pass compares "keep-alive" and the second compares
  // "Upgrade" once its leading space is trimmed.
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (SameIgnoringCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// The key goes in verbatim, and the same key must later reach CheckUpgradeReply.
std::string UpgradeRequest(std::string_view host, std::string_view path, std::string_view key) {
  std::string request;
  request.append("GET ").append(path).append(" HTTP/1.1\r\nHost: ").append(host);
  request.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ");
  request.append(key);
  request.append("\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat\r\n\r\n");
  return request;
}

// Base64 of the SHA-1 of key plus GUID. The 20 digest bytes encode to 28 characters and a
// terminating NUL, which fits the 64-byte buffer; the returned size leaves out the NUL.
std::string AcceptFor(std::string_view key) {
  std::string text(key);
  text.append(kAcceptGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_sha1(), nullptr);
  unsigned char encoded[64];
  const int encoded_size = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encoded_size));
}

// Returns the offset just past the blank line, so a blank line found at 120 gives 124. npos means
// the header is still incomplete.
std::size_t UpgradeReplyEnd(std::string_view bytes) {
  const auto blank = bytes.find("\r\n\r\n");
  return blank == std::string_view::npos ? std::string_view::npos : blank + 4;
}

bool CheckUpgradeReply(std::string_view header, std::string_view key, std::string* error) {
  const auto status_end = header.find("\r\n");
  const std::string_view status = header.substr(0, status_end);
  // "HTTP/1.1 101 Switching Protocols": the code is the second word, exactly.
  const auto space = status.find(' ');
  // In "HTTP/1.1 101" the space is at index 8 and the code ends the line, which passes. "HTTP/1.1
  // 1010" fails because index 12 holds '0' rather than a space.
  if (status.substr(0, 5) != "HTTP/" || space == std::string_view::npos ||
      status.substr(space + 1, 3) != "101" ||
      (status.size() > space + 4 && status[space + 4] != ' ')) {
    *error = "not switching protocols: " + std::string(status);
    return false;
  }
  bool upgrade = false;
  bool connection = false;
  std::string_view accept;
  // A header without a line break leaves nothing to scan; adding 2 to npos would wrap round to 1.
  std::string_view rest = header.substr(status_end == std::string_view::npos ? header.size()
                                                                             : status_end + 2);
  while (!rest.empty()) {
    const auto line_end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, line_end);
    rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 2);
    const auto colon = line.find(':');
    // Lines without a colon are skipped, which covers the empty line ending the header.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameIgnoringCase(name, "Upgrade")) upgrade = SameIgnoringCase(value, "websocket");
    else if (SameIgnoringCase(name, "Connection")) connection = ListHolds(value, "upgrade");
    else if (SameIgnoringCase(name, "Sec-WebSocket-Accept")) accept = value;
  }
  if (!upgrade) {
    *error = "no \"Upgrade: websocket\" in the reply";
    return false;
  }
  if (!connection) {
    *error = "no \"Connection: upgrade\" in the reply";
    return false;
  }
  // Base64 is case-sensitive, so this comparison is exact, unlike those above. A missing header
  // leaves accept empty and ends up here too.
  if (accept != AcceptFor(key)) {
    *error = "Sec-WebSocket-Accept \"" + std::string(accept) + "\" does not answer the key";
    return false;
  }
  return true;
}

// The key is laid out most significant byte first: 0x01020304 becomes 01 02 03 04. This must match
// the order in which AppendClientFrame writes it, or the receiver unmasks to garbage.
void Mask(char* data, std::size_t size, std::uint32_t mask) {
  const unsigned char key[4] = {static_cast<unsigned char>(mask >> 24),
                                static_cast<unsigned char>(mask >> 16),
                                static_cast<unsigned char>(mask >> 8),
                                static_cast<unsigned char>(mask)};
  datacentre::ApplyMask(data, size, key, 0);
}

void AppendClientFrame(std::string* out, Opcode opcode,
                       std::initializer_list<std::string_view> pieces, std::uint32_t mask) {
  std::size_t length = 0;
  for (const auto piece : pieces) length += piece.size();
  unsigned char header[datacentre::kMaxServerHeaderBytes];
  const std::size_t header_size = datacentre::ServerFrameHeader(opcode, length, header);
  header[1] |= 0x80;  // masked, the key follows
  out->append(reinterpret_cast<const char*>(header), header_size);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(mask >> (24 - 8 * i)));
  const std::size_t payload_at = out->size();
  for (const auto piece : pieces) out->append(piece);
  // Masking runs once over the joined payload, so the key position carries across pieces: after a
  // 3-byte piece, the next one starts with the fourth key byte.
  Mask(out->data() + payload_at, length, mask);
}

ServerFrameReader::Result ServerFrameReader::Fail(std::string what) {
  done_ = true;
  error_ = std::move(what);
  return Result::kFailed;
}

ServerFrameReader::Result ServerFrameReader::Read(std::string_view bytes, Handler& handler,
                                                  std::size_t* used, std::size_t* needed) {
  *used = 0;
  *needed = 0;
  // Both endings are final. An empty error_ tells a received close from a failure, and further
  // bytes are ignored.
  if (done_) return error_.empty() ? Result::kClosed : Result::kFailed;
  const auto* const start = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t at = 0;
  while (bytes.size() - at >= 2) {
    const std::uint8_t* p = start + at;
    const std::size_t available = bytes.size() - at;
    const bool fin = (p[0] & 0x80) != 0;
    const auto opcode = static_cast<Opcode>(p[0] & 0x0F);
    if (p[0] & 0x70) return Fail("reserved bits set without an extension");
    if (p[1] & 0x80) return Fail("masked frame from the server");
    std::size_t header = 2;
    std::uint64_t length = p[1] & 0x7F;
    if (length == 126) {
      header = 4;
      if (available < header) break;
      // Extended lengths are big-endian: 01 00 gives 256.
      length = (std::uint64_t{p[2]} << 8) | p[3];
    } else if (length == 127) {
      header = 10;
      if (available < header) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | p[i];
    }
    const bool control = (p[0] & 0x08) != 0;
    if (control && (!fin || length > 125)) return Fail("fragmented or long control frame");
    // Checking length first keeps a huge 64-bit value out of the sum and out of the narrowing
    // casts below. For continuations the limit applies to the whole assembled message.
    if (length > max_message_ ||
        (opcode == Opcode::kContinuation && fragments_.size() + length > max_message_)) {
      return Fail("message longer than " + std::to_string(max_message_) + " bytes");
    }
    // needed counts from the start of this frame, header included: a 100-byte payload with a short
    // header gives 102. It stays 0 when the header itself is cut off, as the length is not yet
    // known.
    if (available - header < length) {
      *needed = header + static_cast<std::size_t>(length);
      break;
    }
    const std::string_view payload(reinterpret_cast<const char*>(p + header),
                                   static_cast<std::size_t>(length));
    at += header + static_cast<std::size_t>(length);
    switch (opcode) {
      case Opcode::kText:
      case Opcode::kBinary:
        if (in_fragmented_message_) return Fail("new message inside a fragmented one");
        if (fin) {
          // An unfragmented message is passed as a view into the caller's bytes, without going
          // through fragments_.
          handler.OnMessage(payload);
        } else {
          in_fragmented_message_ = true;
          fragments_.assign(payload);
        }
        break;
      case Opcode::kContinuation:
        if (!in_fragmented_message_) return Fail("continuation frame outside a message");
        fragments_.append(payload);
        if (fin) {
          in_fragmented_message_ = false;
          // The buffer is cleared once the handler returns, so a view of it must not be kept.
          handler.OnMessage(fragments_);
          fragments_.clear();
        }
        break;
      case Opcode::kPing:
        // Control frames may arrive between fragments; they leave fragments_ and the flag
        // untouched.
        handler.OnPing(payload);
        break;
      case Opcode::kPong:
        break;
      case Opcode::kClose: {
        if (payload.size() == 1) return Fail("close frame with a one-byte payload");
        // The code is big-endian, so 03 E8 gives 1000, and any reason text follows it. An empty
        // payload reports 1005, the standard's value for an absent code.
        const std::uint16_t code =
            payload.size() >= 2 ? static_cast<std::uint16_t>(
                                      (static_cast<std::uint8_t>(payload[0]) << 8) |
                                      static_cast<std::uint8_t>(payload[1]))
                                : 1005;
        // State and used are settled before the callback; bytes after the close frame stay
        // unconsumed.
        done_ = true;
        *used = at;
        handler.OnClose(code, payload.size() > 2 ? payload.substr(2) : std::string_view());
        return Result::kClosed;
      }
      default:
        return Fail("unknown opcode " + std::to_string(static_cast<int>(opcode)));
    }
  }
  *used = at;
  return Result::kNeedMore;
}

}  // namespace datacentre_bench
