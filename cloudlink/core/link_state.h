// The flags of one link to the data centre, as the socket, the message handling and the
// keep-alive ticks of both programs read and set them. Owned by the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cloudlink {

inline constexpr std::int32_t kKeepAliveStart = 5;
inline constexpr const char* kHeartbeatReply = "192";

struct LinkState {
  std::int32_t connectionState = 0;  // 0 idle, 1 connected, -1 the last connect failed
  bool handshakeDone = false;
  bool reconnectWanted = false;      // the user logged in once; never cleared
  bool loggedIn = false;
  bool supervisionActive = false;    // a keep-alive probe came since the last close
  std::int32_t keepAliveCountdown = kKeepAliveStart;
  std::string replyText;             // the heartbeat reply, "192" after every probe
  bool replyPending = false;

  // The flags the connection-closed handling clears; reconnectWanted, supervision and countdown
  // are left as they are.
  void MarkClosed() {
    handshakeDone = false;
    connectionState = 0;
    loggedIn = false;
  }
};

// The 500 ms heartbeat tick. Returns the reply to send when one is due; uplinkActive is the
// gateway's "some OPC server is alive" condition (always true at the receiver).
std::optional<std::string> HeartbeatStep(LinkState& state, bool uplinkActive = true);

// The 35 s supervision tick. Returns true when the link has gone silent: the caller closes the
// socket (the flags are already cleared here).
bool SupervisionStep(LinkState& state, bool uplinkActive = true);

// The reconnect tick: whether the connect sequence should run now.
inline bool ReconnectDue(const LinkState& state) { return state.reconnectWanted && !state.handshakeDone; }

}  // namespace cloudlink
