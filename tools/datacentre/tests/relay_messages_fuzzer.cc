// Outside input of the data centre: a client's first message and an operator's line. Whatever is
// accepted must rebuild to the same text and keep the fields free of separators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/datacentre/relay_messages.h"

using namespace datacentre;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string error;
  if (const auto login = ParseLogin(text, &error)) {
    if (!IsValidLoginField(login->code) || !IsValidLoginField(login->user)) std::abort();
    const std::string rebuilt =
        login->role == PeerRole::kGateway
            ? "008CL^FT" + login->code + "?" + login->user + "~"
            : "009FT" + login->code + "?" + login->user + "~" + login->code;
    if (rebuilt != text) std::abort();
    // Whatever goes back out ends with exactly one end mark.
    const std::string answer = LoginAcceptedMessage(*login);
    if (!answer.ends_with("$") || answer.ends_with("$$")) std::abort();
    IsGatewayDataMessage(text, *login);
  } else if (error.empty()) {
    std::abort();
  }

  const ControlCommand command = ParseControlLine(text);
  if (command.kind == ControlCommand::Kind::kWrite) {
    if (command.body.find('$') != std::string::npos || !IsValidUtf8(command.body) ||
        !IsValidLoginField(command.code)) {
      std::abort();
    }
    if (!WriteCommandMessage(command.body).ends_with("$") ||
        WriteCommandMessage(command.body).ends_with("$$")) {
      std::abort();
    }
  } else if (command.kind == ControlCommand::Kind::kInvalid && command.error.empty()) {
    std::abort();
  }
  IsValidUtf8(text);
  // What another instance publishes: whatever parses rebuilds to the same text.
  if (const auto shared = ParseSharedMessage(text)) {
    if (shared->instance.empty() || shared->instance.find(' ') != std::string_view::npos ||
        SharedMessageText(shared->instance, shared->kind, shared->body) != text) {
      std::abort();
    }
  }
  return 0;
}
