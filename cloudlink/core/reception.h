// What a link does with the bytes it reads: first the handshake reply up to its blank line, then
// WebSocket frames, whose text is gathered into the data centre's "$"-terminated messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloudlink/core/frame_decoder.h"
#include "cloudlink/core/frame_encoder.h"
#include "cloudlink/core/link_state.h"

namespace cloudlink {

// A message (and a frame) may be at most this long; 16 MiB is far above any real data message.
inline constexpr std::size_t kMaxMessageBytes = 16u * 1024 * 1024;
// The handshake reply is a few hundred bytes; anything near this is not a WebSocket server.
inline constexpr std::size_t kMaxHandshakeReplyBytes = 16 * 1024;

inline constexpr const char* kStatusMessageTooLong = "数据中心消息超过16MB，已丢弃，连接重建";
inline constexpr const char* kStatusBadFrame = "数据中心发来无法识别的数据帧，连接已关闭";
inline constexpr const char* kStatusBadHandshake = "数据中心握手回复无效，连接已关闭";

// What reception asks of its owner. Each call may close the link, which resets the reception;
// processing of the current read stops then.
class IReceptionEvents {
 public:
  virtual ~IReceptionEvents() = default;
  // The handshake reply is complete: send the login message.
  virtual void OnHandshakeDone() = 0;
  // One complete message from the data centre; compressed when it ends with "$$".
  virtual void OnMessage(const std::string& message, bool compressed) = 0;
  // A frame reception must send at once (pong, close reply).
  virtual void SendFrame(const Bytes& frame) = 0;
  // The data centre sent a close frame: run the connection-closed handling.
  virtual void OnServerClose() = 0;
  // The link carries something it must not: show the status text and close the link, so that the
  // reconnect tick builds it up again.
  virtual void OnLinkFault(const std::string& statusText) = 0;
};

class CReception {
 public:
  CReception(LinkState& state, IReceptionEvents& events, CMaskingKeySource& keys);

  // The bytes of one read, in order of arrival.
  void OnRead(std::string_view bytes);

  // Forget everything of the current connection (call when a connection closes or begins).
  void Reset();

  // The upgrade reply up to its blank line, once the handshake is done.
  const std::string& handshakeReply() const { return reply_; }

  // Frames taken since the last complete message (diagnostics).
  std::int32_t pieceCount() const { return pieceCount_; }

 private:
  void ReadFrames();
  bool TakePiece(const Frame& frame);  // false when the link was faulted

  LinkState& state_;
  IReceptionEvents& events_;
  CMaskingKeySource& keys_;
  std::string reply_;
  CFrameDecoder decoder_;
  std::string accumulator_;
  std::int32_t pieceCount_ = 0;
  std::uint64_t generation_ = 0;  // bumped by Reset, so a callback that closed the link ends the loop
};

}  // namespace cloudlink
