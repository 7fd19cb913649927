/*
 * Turns one gathered message into changes of the link's flags and the peer list and into calls to
 * the program's reactions. Handle first has ParseMessage split the text under the login flag as it
 * stood before the message, then switches on the kind. The flags set here steer other code:
 * loggedIn changes how the reception ends a message, and a pending reply waits for HeartbeatStep.
 */
#include "cloudlink/core/message_handling.h"

#include <algorithm>

#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/zlib_codec.h"

namespace cloudlink {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<ParsedMessage> ParseMessage(std::string_view text, bool compressed, Program program,
                                          bool loggedIn, std::string* failure) {
  ParsedMessage message;
  const std::size_t bar = text.find('|');
  if (program == Program::kReceiver && bar != std::string_view::npos) {
    const std::size_t cl = text.find("CL");
    // For the receiver, "CL07|8abc$" gives sender "CL07", kind '8' and body "abc".
    if (cl != std::string_view::npos && cl < bar) message.senderIdent.assign(text.substr(cl, bar - cl));
  }
  std::string_view body;
  if (bar != std::string_view::npos) {
    if (bar + 1 >= text.size()) {
      if (failure) *failure = "no message kind after \"|\"";
      return std::nullopt;
    }
    message.kind = text[bar + 1];
    body = text.substr(bar + 2);
  } else {
    const std::string_view trimmed = Trim(text);
    if (trimmed.size() < 2) {
      if (failure) *failure = "message too short to have a kind";
      return std::nullopt;
    }
    message.kind = trimmed[1];
    // Before login the two leading characters stay in the body: "41$" gives kind '1' and body
    // "41", which Handle takes without showing a status.
    body = loggedIn ? trimmed.substr(2) : trimmed;
  }
  if (compressed) {
    // The marks are not nibble text and must go before decoding; min keeps remove_suffix within a
    // short body.
    body.remove_suffix(std::min<std::size_t>(2, body.size()));
    DecompressResult inflated = DecompressText(NibbleDecode(body, kWireBasePair));
    if (!inflated.ok) {
      if (failure) *failure = inflated.error;
      return std::nullopt;
    }
    message.body = std::move(inflated.text);
  } else {
    if (!body.empty()) body.remove_suffix(1);
    message.body.assign(body);
  }
  return message;
}

void CMessageHandling::Handle(std::string_view text, bool compressed) {
  std::optional<ParsedMessage> parsed = ParseMessage(text, compressed, program_, state_.loggedIn);
  if (!parsed) {
    reactions_.ShowStatus(kStatusUnknown);
    return;
  }
  const bool gateway = program_ == Program::kGateway;
  const std::string& body = parsed->body;
  std::string status;
  switch (parsed->kind) {
    case '0':
    case '1':
    case '2':
      state_.loggedIn = true;
      status = kWelcomeText;
      break;
    case '3':
      if (gateway) {
        status = kStatusNotWorking;
        reactions_.ServerClosed();
      } else {
        status = "s3回复:" + body;
      }
      break;
    case '4':
      status = "heart:" + body;
      state_.loggedIn = true;
      break;
    case '5':
      peers_.Withdraw(body);
      status = COnlinePeerList::PeerNameOf(body) + ":off line";
      break;
    case '6':
      if (peers_.Announce(body)) status = COnlinePeerList::PeerNameOf(body) + ":on line";
      break;
    case '8':
      if (gateway) {
        reactions_.ApplyWriteCommand(body);
      } else {
        reactions_.ApplyValueMessage(body, parsed->senderIdent);
        // Data counts as a sign of life at the receiver, so supervision starts counting afresh.
        state_.keepAliveCountdown = kKeepAliveStart;
      }
      break;
    case '9':
      state_.replyText = kHeartbeatReply;
      state_.replyPending = true;
      state_.loggedIn = true;
      // Until a probe has set this, SupervisionStep does nothing and a silent link is not closed
      // by it.
      state_.supervisionActive = true;
      state_.keepAliveCountdown = kKeepAliveStart;
      status = "通知9:" + body;
      break;
    default:
      status = kStatusUnknown;
      break;
  }
  // Read again after the switch, since a reaction such as ServerClosed may have cleared the flag.
  if (state_.loggedIn) reactions_.ShowLoggedIn();
  if (body != "41" && parsed->kind != '8') reactions_.ShowStatus(status);
}

}  // namespace cloudlink
