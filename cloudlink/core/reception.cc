#include "cloudlink/core/reception.h"

#include "cloudlink/core/handshake.h"

namespace cloudlink {

CReception::CReception(LinkState& state, IReceptionEvents& events, CMaskingKeySource& keys)
    : state_(state), events_(events), keys_(keys), decoder_(kMaxMessageBytes) {}

void CReception::Reset() {
  ++generation_;
  reply_.clear();
  decoder_.Reset();
  accumulator_.clear();
  pieceCount_ = 0;
}

void CReception::OnRead(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!state_.handshakeDone) {
    state_.keepAliveCountdown = kKeepAliveStart;
    // The reply may arrive in any number of reads, split anywhere, even inside its blank line.
    const std::size_t before = reply_.size();
    reply_.append(bytes);
    const std::size_t end = FindHandshakeEnd(reply_);
    if (end == std::string::npos) {
      if (reply_.size() > kMaxHandshakeReplyBytes) {
        const std::uint64_t generation = generation_;
        events_.OnLinkFault(kStatusBadHandshake);
        if (generation == generation_) Reset();
      }
      return;
    }
    // Bytes behind the blank line are the first frames already.
    const std::size_t frameStart = end + 4;
    const std::string_view rest = frameStart > before ? bytes.substr(frameStart - before) : std::string_view{};
    reply_.erase(frameStart);
    state_.handshakeDone = true;
    const std::uint64_t generation = generation_;
    events_.OnHandshakeDone();
    if (generation != generation_) return;
    if (!rest.empty()) decoder_.Append(rest);
    ReadFrames();
    return;
  }
  decoder_.Append(bytes);
  ReadFrames();
}

void CReception::ReadFrames() {
  const std::uint64_t generation = generation_;
  Frame frame;
  for (;;) {
    const auto result = decoder_.Next(frame);
    if (result == CFrameDecoder::Result::kNeedMore) return;
    if (result == CFrameDecoder::Result::kError) {
      const bool tooLong = decoder_.error() == FrameError::kTooLong;
      accumulator_.clear();
      events_.OnLinkFault(tooLong ? kStatusMessageTooLong : kStatusBadFrame);
      if (generation == generation_) Reset();
      return;
    }
    switch (frame.opcode) {
      case Opcode::kPing:
        events_.SendFrame(BuildFrame(Opcode::kPong, frame.payload, keys_));
        break;
      case Opcode::kPong:
        break;
      case Opcode::kClose:
        // Answer the close as the protocol asks, then drop the connection.
        events_.SendFrame(BuildFrame(Opcode::kClose, frame.payload.substr(0, 2), keys_));
        if (generation != generation_) return;
        events_.OnServerClose();
        if (generation == generation_) Reset();
        return;
      default:
        if (!TakePiece(frame)) return;
        break;
    }
    if (generation != generation_) return;
  }
}

bool CReception::TakePiece(const Frame& frame) {
  const std::uint64_t generation = generation_;
  if (accumulator_.size() + frame.payload.size() > kMaxMessageBytes) {
    accumulator_.clear();
    events_.OnLinkFault(kStatusMessageTooLong);
    if (generation == generation_) Reset();
    return false;
  }
  ++pieceCount_;
  accumulator_.append(frame.payload);
  // Before the login is accepted every frame is a message of its own; after it, a message ends
  // with "$" at the end of a final frame.
  const bool endsWithMark = !accumulator_.empty() && accumulator_.back() == '$';
  if (!frame.fin || (state_.loggedIn && !endsWithMark)) return true;
  std::string message;
  message.swap(accumulator_);
  pieceCount_ = 0;
  const bool compressed = message.size() >= 2 && message.compare(message.size() - 2, 2, "$$") == 0;
  events_.OnMessage(message, compressed);
  return true;
}

}  // namespace cloudlink
