/*
 * Writes the unmasked frames a server sends and takes apart the masked ones a client sends.
 * ClientFrameReader::Read is a state machine over whatever bytes have come: it waits for a whole
 * header, checks it, unmasks the payload into message_ or control_ piece by piece and returns at
 * the first event. The caller drops the `used` bytes, offers the rest again with more behind it,
 * and takes a finished message before reading on. After a close or a failure, further calls repeat
 * that result.
 */
#include "tools/datacentre/websocket_frames.h"

#include "tools/datacentre/relay_messages.h"

#include <algorithm>
#include <cstring>

namespace datacentre {

namespace websocket = boost::beast::websocket;

namespace {

// Plain bytes, so that they compare with the low four bits of a header and serve as case labels
// without casts.
constexpr unsigned char kOpContinuation = static_cast<unsigned char>(Opcode::kContinuation);
constexpr unsigned char kOpText = static_cast<unsigned char>(Opcode::kText);
constexpr unsigned char kOpBinary = static_cast<unsigned char>(Opcode::kBinary);
constexpr unsigned char kOpClose = static_cast<unsigned char>(Opcode::kClose);
constexpr unsigned char kOpPing = static_cast<unsigned char>(Opcode::kPing);
constexpr unsigned char kOpPong = static_cast<unsigned char>(Opcode::kPong);

}  // namespace

void ApplyMask(char* data, std::size_t size, const unsigned char (&key)[4], unsigned phase) {
  unsigned char wide_key[8];
  // The key written out twice, starting at `phase`: phase 1 gives key bytes 1, 2, 3, 0, 1, 2, 3,
  // 0. Since 8 is a multiple of 4, the same eight bytes fit every following word.
  for (unsigned i = 0; i < 8; ++i) wide_key[i] = key[(phase + i) % 4];
  std::uint64_t wide;
  std::memcpy(&wide, wide_key, sizeof wide);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    // memcpy, because `data` may have any alignment. Word and key are loaded in the same byte
    // order, so the result does not depend on the machine's.
    std::memcpy(&word, data + i, sizeof word);
    word ^= wide;
    std::memcpy(data + i, &word, sizeof word);
  }
  // At most seven bytes are left, and i starts at a multiple of 8, so i % 8 begins at the front of
  // the wide key.
  for (; i < size; ++i) data[i] = static_cast<char>(data[i] ^ wide_key[i % 8]);
}

std::size_t ServerFrameHeader(Opcode opcode, std::uint64_t length,
                              unsigned char (&out)[kMaxServerHeaderBytes]) {
  // 0x80 is the FIN bit: each frame is a whole message, and text gives 0x81. The mask bit of the
  // second byte stays clear in all three forms.
  out[0] = static_cast<unsigned char>(0x80 | static_cast<unsigned char>(opcode));
  if (length < 126) {
    out[1] = static_cast<unsigned char>(length);
    return 2;
  }
  if (length <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
    return 4;
  }
  out[1] = 127;
  // Most significant byte first: for 65536 only i = 5, a shift by 16, writes a 1.
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
  return 10;
}

// The payload must not exceed 125 bytes, the protocol's limit for control frames.
std::string ServerControlFrame(Opcode opcode, std::string_view payload) {
  unsigned char header[kMaxServerHeaderBytes];
  const std::size_t header_size = ServerFrameHeader(opcode, payload.size(), header);
  std::string frame(reinterpret_cast<const char*>(header), header_size);
  frame.append(payload);
  return frame;
}

std::string ServerCloseFrame(std::uint16_t code) {
  if (code == 1005) return ServerControlFrame(Opcode::kClose, {});
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return ServerControlFrame(Opcode::kClose, std::string_view(payload, 2));
}

bool IsValidCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

std::string ClientFrameReader::TakeMessage() {
  std::string message = std::move(message_);
  // A moved-from string has no specified content, and Read appends to message_.
  message_.clear();
  return message;
}

std::uint16_t ClientFrameReader::failure_close_code() const {
  switch (error_) {
    case websocket::error::message_too_big:
      return 1009;
    case websocket::error::bad_frame_payload:
    case websocket::error::bad_close_payload:
      return 1007;
    default:
      // Also the answer when there was no error, so the code means something only after kFailed.
      return 1002;
  }
}

ClientFrameReader::Event ClientFrameReader::Fail(websocket::error error) {
  done_ = true;
  error_ = error;
  message_.clear();
  return Event::kFailed;
}

ClientFrameReader::Event ClientFrameReader::Read(const char* data, std::size_t size,
                                                 std::size_t* used) {
  *used = 0;
  // A close sets done_ without setting error_, so an empty error_ here means the connection was
  // closed in order.
  if (done_) return error_ == websocket::error{} ? Event::kClose : Event::kFailed;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t at = 0;
  for (;;) {
    if (!in_frame_) {
      if (size - at < 2) break;
      const unsigned char* p = bytes + at;
      const unsigned char opcode = p[0] & 0x0F;
      const bool fin = (p[0] & 0x80) != 0;
      const bool control = (opcode & 0x08) != 0;
      // What the first two bytes already show is refused before waiting for more.
      if (p[0] & 0x70) return Fail(websocket::error::bad_reserved_bits);
      if ((p[1] & 0x80) == 0) return Fail(websocket::error::bad_unmasked_frame);
      if (control) {
        if (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong) {
          return Fail(websocket::error::bad_opcode);
        }
        if (!fin) return Fail(websocket::error::bad_control_fragment);
        // 126 and 127 announce a longer length field, so such a control frame is refused without
        // waiting for it.
        if ((p[1] & 0x7F) > 125) return Fail(websocket::error::bad_control_size);
      } else if (opcode == kOpContinuation) {
        if (!in_message_) return Fail(websocket::error::bad_continuation);
      } else if (opcode == kOpText || opcode == kOpBinary) {
        if (in_message_) return Fail(websocket::error::bad_data_frame);
      } else {
        return Fail(websocket::error::bad_opcode);
      }
      const unsigned short_length = p[1] & 0x7F;
      const std::size_t length_bytes = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
      const std::size_t header = 2 + length_bytes + 4;
      // A 300-byte payload has a header of 2 + 2 + 4 = 8 bytes. Until all of it is there nothing
      // of it counts as used, so no half-read header has to be remembered between calls.
      if (size - at < header) break;
      std::uint64_t length = short_length;
      if (length_bytes != 0) {
        length = 0;
        // High byte first: 01 2C becomes 256 + 44 = 300.
        for (std::size_t i = 0; i < length_bytes; ++i) length = (length << 8) | p[2 + i];
        if (length_bytes == 8 && (length >> 63) != 0) return Fail(websocket::error::bad_size);
      }
      // Compares with the room left, because adding a huge length to the size could overflow. With
      // a limit of 100 and 60 bytes collected, 40 more pass and 41 fail, before any of that
      // payload is stored.
      if (!control && length > max_message_ - std::min(max_message_, message_.size())) {
        return Fail(websocket::error::message_too_big);
      }
      std::memcpy(mask_, p + 2 + length_bytes, 4);
      mask_phase_ = 0;
      opcode_ = opcode;
      fin_ = fin;
      remaining_ = length;
      in_frame_ = true;
      if (control) {
        // Control payloads have their own buffer, so a ping between two fragments leaves the
        // message collected so far alone.
        control_.clear();
      } else {
        if (opcode != kOpContinuation) {
          in_message_ = true;
          text_ = opcode == kOpText;
        }
        // The length is only the client's claim; the check above keeps this reservation within
        // max_message_.
        message_.reserve(message_.size() + static_cast<std::size_t>(length));
      }
      at += header;
    }

    // The payload, as much of it as has come.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - at));
    std::string& target = (opcode_ & 0x08) ? control_ : message_;
    const std::size_t old_size = target.size();
    target.append(data + at, take);
    ApplyMask(target.data() + old_size, take, mask_, mask_phase_);
    // After 7 bytes the phase is 3, so the next piece goes on with key byte 3.
    mask_phase_ = static_cast<unsigned>((mask_phase_ + take) % 4);
    at += take;
    remaining_ -= take;
    // in_frame_ stays true, so the next call goes straight on with the payload. An empty frame has
    // nothing remaining and completes at once.
    if (remaining_ != 0) break;
    in_frame_ = false;

    if (opcode_ & 0x08) {
      *used = at;
      const Event event = TakeControlFrame();
      if (event == Event::kNeedMore) continue;  // a pong
      return event;
    }
    // in_message_ stays true, so the next data frame has to be a continuation.
    if (!fin_) continue;
    in_message_ = false;
    // Checked on the joined message only, since a character may be split between fragments.
    if (text_ && !IsValidUtf8(message_)) {
      *used = at;
      return Fail(websocket::error::bad_frame_payload);
    }
    *used = at;
    return Event::kMessage;
  }
  *used = at;
  return Event::kNeedMore;
}

ClientFrameReader::Event ClientFrameReader::TakeControlFrame() {
  switch (opcode_) {
    case kOpPing:
      return Event::kPing;
    case kOpClose: {
      if (control_.size() == 1) return Fail(websocket::error::bad_close_size);
      // An empty close is valid too and leaves close_code_ as it was.
      if (control_.size() >= 2) {
        // The casts matter where char is signed: 0xE9 would turn negative and spoil the high byte.
        // 03 E9 gives 1001.
        close_code_ = static_cast<std::uint16_t>((static_cast<unsigned char>(control_[0]) << 8) |
                                                 static_cast<unsigned char>(control_[1]));
        if (!IsValidCloseCode(close_code_)) return Fail(websocket::error::bad_close_code);
        if (!IsValidUtf8(std::string_view(control_).substr(2))) {
          return Fail(websocket::error::bad_close_payload);
        }
      }
      done_ = true;
      return Event::kClose;
    }
    default:  // a pong: nothing to do
      return Event::kNeedMore;
  }
}

}  // namespace datacentre
