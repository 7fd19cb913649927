// How each program takes a complete message from the data centre apart and reacts to it. The
// program's own actions (status bar, login button, tag store, OPC writes) are injected.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloudlink/core/link_state.h"
#include "cloudlink/core/online_peer_list.h"

namespace cloudlink {

enum class Program { kGateway, kReceiver };

inline constexpr const char* kWelcomeText = "欢迎登录云OPC数据中心系统";
inline constexpr const char* kStatusNotWorking = "云OPC系统未工作";
inline constexpr const char* kStatusUnknown = "情况不明";

// The program-specific reactions. Called on the user-interface thread.
class IMessageReactions {
 public:
  virtual ~IMessageReactions() = default;
  // Pane 1 of the status bar (the gateway also logs it as information).
  virtual void ShowStatus(const std::string& text) = 0;
  // The login button's green face.
  virtual void ShowLoggedIn() = 0;
  // Gateway, kind "3": the connection-closed handling.
  virtual void ServerClosed() = 0;
  // Gateway, kind "8": a write command for the plant's items.
  virtual void ApplyWriteCommand(const std::string& body) = 0;
  // Receiver, kind "8": a data message with its sender ident.
  virtual void ApplyValueMessage(const std::string& body, const std::string& senderIdent) = 0;
};

struct ParsedMessage {
  std::string senderIdent;  // receiver only
  char kind = 0;
  std::string body;         // end mark removed, decompressed when the message was compressed
};

// Steps 1 to 3: ident, kind and body, end mark. Returns nothing for a message too short to have a
// kind or a compressed body that does not decode; failure then says why.
std::optional<ParsedMessage> ParseMessage(std::string_view text, bool compressed, Program program,
                                          bool loggedIn, std::string* failure = nullptr);

class CMessageHandling {
 public:
  CMessageHandling(Program program, LinkState& state, IMessageReactions& reactions)
      : program_(program), state_(state), reactions_(reactions) {}

  // One complete message, as the reception hands it on.
  void Handle(std::string_view text, bool compressed);

  const COnlinePeerList& peers() const { return peers_; }

 private:
  Program program_;
  LinkState& state_;
  IMessageReactions& reactions_;
  COnlinePeerList peers_;
};

}  // namespace cloudlink
