// Frames as the data centre sends them (unmasked), for feeding the client's reception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cloudlink::testing {

inline std::string ServerFrame(std::string_view payload, std::uint8_t opcode = 0x1, bool fin = true,
                               bool masked = false) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
  const std::uint64_t n = payload.size();
  const char mask = masked ? static_cast<char>(0x80) : 0;
  if (n < 126) {
    frame.push_back(static_cast<char>(mask | static_cast<char>(n)));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(mask | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n));
  } else {
    frame.push_back(static_cast<char>(mask | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
  }
  if (masked) frame.append(4, '\0');  // a zero key leaves the payload as it is
  frame.append(payload);
  return frame;
}

inline const std::string kHandshakeReply =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Accept: x\r\n"
    "Sec-WebSocket-Protocol: chat\r\n"
    "\r\n";

}  // namespace cloudlink::testing
