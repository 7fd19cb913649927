/*
 * Parses what gateways, receivers, the operator and other instances send, and builds the texts
 * that go back. A login text becomes a Login, from which the sender ident, the peer announcement
 * and the head expected on a gateway's data are then derived. Input is cut up as string_views, and
 * the first check that fails ends the parse. The "DC|" messages share one helper, so their frame
 * is the same for all kinds. No state is kept between calls.
 */
#include "tools/datacentre/relay_messages.h"

#include <cstdint>
#include <cstring>

namespace datacentre {
namespace {

// The two heads differ in their third character, so no text matches both and the order in which
// ParseLogin tries them does not matter.
constexpr std::string_view kGatewayLoginHead = "008CL^FT";
constexpr std::string_view kReceiverLoginHead = "009FT";
constexpr std::string_view kFieldSeparators = "|~^,?$";

// The loop variable is unsigned so that the bytes of UTF-8 characters, 0x80 and up, do not turn
// negative and count as less than 0x20 where char is signed.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The body goes in unchecked: a '$' inside it would end the message early, so callers must keep it
// out.
std::string Message(char kind, std::string_view body) {
  std::string text = "DC|";
  text += kind;
  text += body;
  text += '$';
  return text;
}

// Splits "<code>?<user>" as the logins write it; both parts must be valid fields.
bool SplitCodeAndUser(std::string_view text, Login* login, std::string* error) {
  // The split is at the first '?'. A second one ends up in the user part, where IsValidLoginField
  // refuses it as a separator.
  const auto question = text.find('?');
  if (question == std::string_view::npos) {
    *error = "login without '?' between code and user name";
    return false;
  }
  const auto code = text.substr(0, question);
  const auto user = text.substr(question + 1);
  if (!IsValidLoginField(code)) {
    *error = "bad code in login";
    return false;
  }
  if (!IsValidLoginField(user)) {
    *error = "bad user name in login";
    return false;
  }
  // Assigned after both checks, so a refused login leaves code and user untouched.
  login->code = code;
  login->user = user;
  return true;
}

}  // namespace

bool IsValidLoginField(std::string_view field) {
  // The length counts bytes, not characters, so a name in a multi-byte script reaches the bound
  // sooner.
  return !field.empty() && field.size() <= kMaxLoginFieldBytes && !HasControlCharacter(field) &&
         field.find_first_of(kFieldSeparators) == std::string_view::npos;
}

std::optional<Login> ParseLogin(std::string_view text, std::string* error) {
  Login login;
  if (text.starts_with(kGatewayLoginHead)) {
    login.role = PeerRole::kGateway;
    auto rest = text.substr(kGatewayLoginHead.size());
    // The '~' must be the last character; an earlier one stays in the code or user and is refused
    // there.
    if (!rest.ends_with('~')) {
      *error = "gateway login does not end with '~'";
      return std::nullopt;
    }
    rest.remove_suffix(1);
    if (!SplitCodeAndUser(rest, &login, error)) return std::nullopt;
    return login;
  }
  if (text.starts_with(kReceiverLoginHead)) {
    login.role = PeerRole::kReceiver;
    const auto rest = text.substr(kReceiverLoginHead.size());
    // For "009FT1001?rx~1001" the rest is "1001?rx~1001": the part before the '~' gives code 1001
    // and user rx, the part after it must equal the code.
    const auto tilde = rest.find('~');
    if (tilde == std::string_view::npos) {
      *error = "receiver login without '~'";
      return std::nullopt;
    }
    if (!SplitCodeAndUser(rest.substr(0, tilde), &login, error)) return std::nullopt;
    // The comparison is exact, so anything trailing the second code also refuses the login.
    if (rest.substr(tilde + 1) != login.code) {
      *error = "receiver login names two different codes";
      return std::nullopt;
    }
    return login;
  }
  *error = "first message is not a login";
  return std::nullopt;
}

std::string SenderIdent(const Login& login) {
  return "CL^FT" + login.code + "?" + login.user;
}

std::string PeerAnnouncement(const Login& login) {
  const char* role = login.role == PeerRole::kGateway ? "gateway:" : "receiver:";
  // The parentheses make the right side a std::string first; without them, role + "FT" would add
  // two pointers and not compile.
  return role + ("FT" + login.code + "?" + login.user);
}

bool IsHeartbeatReply(std::string_view text) { return text == "192"; }

bool IsGatewayDataMessage(std::string_view text, const Login& gateway) {
  // Built from the login of the connection, so a gateway cannot send under another's code or name.
  // For code 1001 and user gw the head is "2CL^FT1001?gw|8".
  const std::string head = "2" + SenderIdent(gateway) + "|8";
  return text.size() > head.size() && text.starts_with(head) && text.ends_with('$');
}

std::string LoginAcceptedMessage(const Login& login) {
  return Message('0', "FT" + login.code + "?" + login.user);
}
std::string LoginRefusedMessage(std::string_view reason) { return Message('3', reason); }
std::string PeerOfflineMessage(std::string_view announcement) {
  return Message('5', announcement);
}
std::string PeerOnlineMessage(std::string_view announcement) { return Message('6', announcement); }
std::string WriteCommandMessage(std::string_view body) { return Message('8', body); }
std::string KeepAliveProbeMessage(std::string_view body) { return Message('9', body); }

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    // Eight bytes of ASCII at a time: the messages are mostly ASCII.
    if (end - p >= 8) {
      std::uint64_t word;
      // Copied because p may not be aligned for a 64-bit read. The mask tests the top bit of all
      // eight bytes, so byte order plays no part.
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t following;
    std::uint32_t code_point;
    // The lowest code point that needs this many bytes; a smaller result is an overlong form, such
    // as C0 80 for 0.
    std::uint32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
      following = 1;
      code_point = lead & 0x1F;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      following = 2;
      code_point = lead & 0x0F;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      following = 3;
      code_point = lead & 0x07;
      smallest = 0x10000;
    } else {
      // A continuation byte without a lead (0x80 to 0xBF) or a lead from 0xF8 up.
      return false;
    }
    // The bytes left include the lead, so equality already means a cut-off character: E2 82 at the
    // end leaves 2 with 2 still to follow. Checking first keeps the loop inside the text.
    if (static_cast<std::size_t>(end - p) <= following) return false;
    for (std::size_t i = 1; i <= following; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code_point = (code_point << 6) | (p[i] & 0x3F);
    }
    // The upper bound is still needed after the lead check: F4 90 80 80 has a valid shape but
    // yields 0x110000.
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    p += following + 1;
  }
  return true;
}

ControlCommand ParseControlLine(std::string_view line) {
  // The kind starts as kInvalid, so the early returns need to set just the error.
  ControlCommand command;
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto space = line.find(' ');
  // Without a space, find gives npos and substr takes the whole line as the verb.
  const auto verb = line.substr(0, space);
  if (verb == "list" || verb == "help") {
    if (space != std::string_view::npos) {
      command.error = std::string(verb) + " takes no arguments";
      return command;
    }
    command.kind = verb == "list" ? ControlCommand::Kind::kList : ControlCommand::Kind::kHelp;
    return command;
  }
  if (verb != "write") {
    command.error = "unknown command (try 'help')";
    return command;
  }
  if (space == std::string_view::npos) {
    command.error = "usage: write <code> <body>";
    return command;
  }
  const auto arguments = line.substr(space + 1);
  // The body is everything after the second space, further spaces included. Two spaces after
  // "write" make the code empty, which is refused as a bad code.
  const auto second_space = arguments.find(' ');
  if (second_space == std::string_view::npos) {
    command.error = "usage: write <code> <body>";
    return command;
  }
  const auto code = arguments.substr(0, second_space);
  const auto body = arguments.substr(second_space + 1);
  if (!IsValidLoginField(code)) {
    command.error = "bad code";
    return command;
  }
  if (body.empty()) {
    command.error = "empty body";
    return command;
  }
  if (body.find('$') != std::string_view::npos) {
    command.error = "body must not contain '$'";
    return command;
  }
  if (HasControlCharacter(body) || !IsValidUtf8(body)) {
    command.error = "body must be UTF-8 text without control characters";
    return command;
  }
  // Requires a non-empty part before the first '~'; what follows it is passed on as typed.
  const auto tilde = body.find('~');
  if (tilde == std::string_view::npos || tilde == 0) {
    command.error = "body must be <server>~<item>,<value>^...";
    return command;
  }
  command.kind = ControlCommand::Kind::kWrite;
  command.code = code;
  command.body = body;
  return command;
}

std::optional<SharedMessage> ParseSharedMessage(std::string_view text) {
  const auto space = text.find(' ');
  // Refuses an empty instance name and a text that ends before the kind. An empty body is fine:
  // for "a ?" the substr below starts at the end of the text and gives an empty view.
  if (space == 0 || space == std::string_view::npos || space + 1 == text.size()) return std::nullopt;
  SharedMessage message;
  // Instance and body are views into the caller's text and must not outlive it.
  message.instance = text.substr(0, space);
  message.kind = text[space + 1];
  message.body = text.substr(space + 2);
  return message;
}

std::string SharedMessageText(std::string_view instance, char kind, std::string_view body) {
  std::string text;
  // The 2 is for the space and the kind. ParseSharedMessage splits at the first space, so the
  // instance must not contain one, while the body may.
  text.reserve(instance.size() + 2 + body.size());
  text.append(instance);
  text.push_back(' ');
  text.push_back(kind);
  text.append(body);
  return text;
}

}  // namespace datacentre
