// The texts the data centre exchanges with gateways and receivers, and the operator's control lines.
// Plain functions without I/O, so every rule about what is accepted is testable on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace datacentre {

enum class PeerRole { kGateway, kReceiver };

// Who logged in on a connection. Gateways and receivers meet under the same code.
struct Login {
  PeerRole role = PeerRole::kGateway;
  std::string code;
  std::string user;
};

// Longest factory/centre code and user name taken at login. The programs limit codes to 9 and names
// to 12 characters in their dialogs; the receiver does not enforce that, so leave some room.
inline constexpr std::size_t kMaxLoginFieldBytes = 64;

// Parses the first message of a connection:
//   gateway  "008CL^FT<code>?<user>~"
//   receiver "009FT<code>?<user>~<code>"   (the code twice; both must agree)
// Returns nothing and a reason in *error when the text is neither.
std::optional<Login> ParseLogin(std::string_view text, std::string* error);

// A code or user name that may stand inside the messages: not empty, bounded, no control
// characters and none of the characters that separate fields ("|~^,?$").
bool IsValidLoginField(std::string_view field);

// "CL^FT<code>?<user>": the head of a gateway's data messages, also what the receivers store.
std::string SenderIdent(const Login& login);

// What peers are told about this login in kinds "6" and "5". The programs take the part after the
// first "?" as the peer name (the user name) and compare whole texts to match on and off line.
std::string PeerAnnouncement(const Login& login);

// A heartbeat reply to a keep-alive probe.
bool IsHeartbeatReply(std::string_view text);

// A gateway's data message: "2" + its own sender ident + "|8" + payload, ending with "$" (a
// compressed payload ends with "$$"). Only these are relayed, unchanged, to the receivers.
bool IsGatewayDataMessage(std::string_view text, const Login& gateway);

// Messages the data centre sends. Each has the form "DC|<kind><body>$": with the "|" the programs
// find the kind the same way before and after their login is accepted, and "DC" keeps the text free
// of the "CL" that marks a sender ident.
std::string LoginAcceptedMessage(const Login& login);           // kind "0"
std::string LoginRefusedMessage(std::string_view reason);       // kind "3"
std::string PeerOfflineMessage(std::string_view announcement);  // kind "5"
std::string PeerOnlineMessage(std::string_view announcement);   // kind "6"
std::string WriteCommandMessage(std::string_view body);         // kind "8" to a gateway
std::string KeepAliveProbeMessage(std::string_view body);       // kind "9"

// A line from the operator's control port.
struct ControlCommand {
  enum class Kind { kWrite, kList, kHelp, kInvalid };
  Kind kind = Kind::kInvalid;
  std::string code;   // kWrite
  std::string body;   // kWrite
  std::string error;  // kInvalid: what is wrong with the line
};

// "write <code> <body>", "list" or "help"; a trailing "\r" is ignored. The body of a write command
// is "<server name with '.' as '_'>~<number>,<value>^..." and must not hold "$" (it would end the
// message early or mark it compressed) nor control characters, and must be valid UTF-8.
ControlCommand ParseControlLine(std::string_view line);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

// What the instances behind one address tell each other through Redis, on the channel of a code
// ("<prefix>code:<code>") or on the channel of the instances: "<instance> <kind><body>", the
// instance a name without spaces. Kinds on a code's channel:
//   'D' a gateway's data message, for the receivers of the code   'W' a write command's body
//   '+' / '-' an announcement whose first / last connection at the sender came / went
//   'S' every announcement on line at the sender, one per line     '?' asks each for its 'S'
// on the instances' channel: 'A' alive with the codes it has clients of, one per line (every
// second), 'B' gone (at its stop).
struct SharedMessage {
  std::string_view instance;
  char kind = 0;
  std::string_view body;
};
std::optional<SharedMessage> ParseSharedMessage(std::string_view text);
std::string SharedMessageText(std::string_view instance, char kind, std::string_view body = {});

}  // namespace datacentre
