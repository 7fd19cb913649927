// One complete message through the parser and both programs' reactions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloudlink/core/message_handling.h"
#include "cloudlink/core/write_command.h"

namespace {

using namespace cloudlink;

class Reactions : public IMessageReactions {
 public:
  explicit Reactions(LinkState& state) : state_(state) {}
  void ShowStatus(const std::string&) override {}
  void ShowLoggedIn() override {}
  // Marks the same LinkState the handler was given, so the second Handle call runs against the
  // closed link.
  void ServerClosed() override { state_.MarkClosed(); }
  // Runs the parser on the fuzzed body and drops the result, so nothing is written.
  void ApplyWriteCommand(const std::string& body) override { ParseWriteCommand(body); }
  void ApplyValueMessage(const std::string&, const std::string&) override {}

 private:
  LinkState& state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is taken as a flag, so empty input has nothing to read.
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool compressed = text.size() >= 2 && text.ends_with("$$");
  for (Program program : {Program::kGateway, Program::kReceiver}) {
    LinkState state;
    state.loggedIn = (data[0] & 1) != 0;
    Reactions reactions(state);
    CMessageHandling handling(program, state, reactions);
    handling.Handle(text, compressed);
    // The repeat meets whatever state the first pass left behind, which a single call on a fresh
    // LinkState would not reach.
    handling.Handle(text, compressed);
  }
  return 0;
}
