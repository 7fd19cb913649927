/*
 * Turns a byte stream into frames with one buffer and a read offset. Append adds bytes at the end,
 * and Next parses at start_, moving it only once a whole frame has been copied out. The first
 * error is kept in error_, after which Append ignores input and Next keeps failing until Reset.
 */
#include "cloudlink/core/frame_decoder.h"

namespace cloudlink {

namespace {

bool IsKnownOpcode(std::uint8_t op) {
  return op == 0x0 || op == 0x1 || op == 0x2 || op == 0x8 || op == 0x9 || op == 0xA;
}

}  // namespace

void CFrameDecoder::Append(std::string_view bytes) {
  if (error_ != FrameError::kNone) return;
  // Drop consumed bytes before growing, so a long exchange keeps the buffer at frame size.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= 65536)) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

CFrameDecoder::Result CFrameDecoder::Next(Frame& frame) {
  if (error_ != FrameError::kNone) return Result::kError;
  const std::size_t available = buffer_.size() - start_;
  if (available < 2) return Result::kNeedMore;
  const auto* p = reinterpret_cast<const std::uint8_t*>(buffer_.data() + start_);

  const std::uint8_t op = p[0] & 0x0F;
  const bool fin = (p[0] & 0x80) != 0;
  if ((p[0] & 0x70) != 0 || !IsKnownOpcode(op)) {
    error_ = FrameError::kUnknownOpcode;
    return Result::kError;
  }
  if (p[1] & 0x80) {
    error_ = FrameError::kMasked;
    return Result::kError;
  }
  std::size_t header = 2;
  std::uint64_t length = p[1] & 0x7F;
  if (length == 126) {
    header = 4;
    if (available < header) return Result::kNeedMore;
    // The length is big-endian: bytes 0x01 0x00 give 256.
    length = (std::uint64_t{p[2]} << 8) | p[3];
  } else if (length == 127) {
    header = 10;
    if (available < header) return Result::kNeedMore;
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | p[i];
  }
  const bool control = op >= 0x8;
  if (control && (!fin || length > 125)) {
    error_ = FrameError::kBadControl;
    return Result::kError;
  }
  // Tested before waiting for the payload, so an oversized frame is refused from its header alone
  // instead of filling the buffer first.
  if (length > maxPayload_) {
    error_ = FrameError::kTooLong;
    return Result::kError;
  }
  // The subtraction cannot wrap, because each length form has already checked that its header is
  // present. Nothing is consumed here, so the next call parses the same header again.
  if (available - header < length) return Result::kNeedMore;

  frame.fin = fin;
  frame.opcode = static_cast<Opcode>(op);
  frame.payload.assign(buffer_, start_ + header, static_cast<std::size_t>(length));
  // The bytes stay in the buffer until a later Append erases them; here only the offset moves.
  start_ += header + static_cast<std::size_t>(length);
  return Result::kFrame;
}

void CFrameDecoder::Reset() {
  buffer_.clear();
  start_ = 0;
  error_ = FrameError::kNone;
}

const char* DescribeFrameError(FrameError error) {
  switch (error) {
    case FrameError::kNone: return "no error";
    case FrameError::kMasked: return "masked frame from the server";
    case FrameError::kUnknownOpcode: return "unknown frame type";
    case FrameError::kBadControl: return "malformed control frame";
    case FrameError::kTooLong: return "frame longer than the message limit";
  }
  return "unknown error";
}

}  // namespace cloudlink
