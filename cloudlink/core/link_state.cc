/*
 * Takes the timer-driven decisions on a link's flags, leaving socket work to the caller.
 */
#include "cloudlink/core/link_state.h"

namespace cloudlink {

std::optional<std::string> HeartbeatStep(LinkState& state, bool uplinkActive) {
  if (!state.replyPending || !state.loggedIn || !uplinkActive) return std::nullopt;
  state.replyPending = false;
  return state.replyText;
}

bool SupervisionStep(LinkState& state, bool uplinkActive) {
  if (!state.supervisionActive || !uplinkActive) return false;
  // From 5, the ticks give 4, 3, 2: the third without a restart closes the link.
  --state.keepAliveCountdown;
  if (state.keepAliveCountdown >= 3) return false;
  state.MarkClosed();
  return true;
}

}  // namespace cloudlink
