// Reads cut at fuzzer-chosen places, through the handshake, frame decoding and message handling
// of both programs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloudlink/core/message_handling.h"
#include "cloudlink/core/reception.h"

namespace {

using namespace cloudlink;

// Owns one link's state and plays both the owner of the reception and the program behind the
// message handling, so a decoded message goes straight from one to the other.
class Sink : public IReceptionEvents, public IMessageReactions {
 public:
  explicit Sink(Program program) : reception(state, *this, keys), handling(program, state, *this) {}
  void OnHandshakeDone() override {}
  void OnMessage(const std::string& message, bool compressed) override { handling.Handle(message, compressed); }
  void SendFrame(const Bytes&) override {}
  void OnServerClose() override { Close(); }
  void OnLinkFault(const std::string&) override { Close(); }
  void ShowStatus(const std::string&) override {}
  void ShowLoggedIn() override {}
  void ServerClosed() override { Close(); }
  void ApplyWriteCommand(const std::string&) override {}
  void ApplyValueMessage(const std::string&, const std::string&) override {}
  // Clearing handshakeDone makes the next read count as handshake reply again, and Reset moves the
  // generation on, which stops the reception from working on in the current read.
  void Close() {
    state.MarkClosed();
    reception.Reset();
  }
  // Declared ahead of reception and handling, so that state and keys are built before them and
  // outlive them; both hold references.
  LinkState state;
  CMaskingKeySource keys;
  CReception reception;
  CMessageHandling handling;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: program and the read size; the rest: the bytes the socket delivers.
  const Program program = (data[0] & 1) ? Program::kGateway : Program::kReceiver;
  // The upper seven bits give 1 to 128 bytes: 0x07 picks the gateway and reads of 4.
  const std::size_t readSize = 1 + (data[0] >> 1);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Sink sink(program);
  while (!bytes.empty()) {
    const std::size_t n = std::min(readSize, bytes.size());
    sink.reception.OnRead(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return 0;
}
