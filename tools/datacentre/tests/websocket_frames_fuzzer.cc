// Outside input of the data centre: the bytes a client sends after the upgrade. The reader must
// report the same, whatever pieces the bytes arrive in, keep to its size limit, and hand on text
// only when it is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/datacentre/relay_messages.h"
#include "tools/datacentre/websocket_frames.h"

using namespace datacentre;

namespace {

// Feeds the bytes to a new reader, at most chunk at a time, and records what it reports as
// strings. The first letter gives the type (t text, b binary, p ping, c close, f failure), so two
// runs can be compared with one !=.
std::vector<std::string> Events(const char* data, std::size_t size, std::size_t chunk,
                                std::size_t max_message) {
  ClientFrameReader reader(max_message);
  std::vector<std::string> events;
  std::string pending;
  std::size_t given = 0;
  for (;;) {
    const std::size_t more = std::min(chunk, size - given);
    pending.append(data + given, more);
    given += more;
    // One piece can complete several frames, so the reader is called until it asks for more;
    // unused bytes stay in pending for the next piece.
    for (;;) {
      std::size_t used = 0;
      const auto event = reader.Read(pending.data(), pending.size(), &used);
      if (used > pending.size()) std::abort();
      pending.erase(0, used);
      if (event == ClientFrameReader::Event::kNeedMore) break;
      if (event == ClientFrameReader::Event::kMessage) {
        const bool text = reader.text();
        std::string message = reader.TakeMessage();
        if (message.size() > max_message) std::abort();
        if (text && !IsValidUtf8(message)) std::abort();
        events.push_back((text ? "t" : "b") + message);
      } else if (event == ClientFrameReader::Event::kPing) {
        if (reader.control().size() > 125) std::abort();
        events.push_back("p" + reader.control());
      } else if (event == ClientFrameReader::Event::kClose) {
        events.push_back("c" + std::to_string(reader.close_code()));
        // Close and failure are final: what follows them is not read, in either run.
        return events;
      } else {
        events.push_back("f" + std::to_string(static_cast<int>(reader.error())));
        return events;
      }
    }
    if (given == size) return events;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first input byte sets both parameters: 37 gives pieces of 1 + 5 = 6 bytes and a limit of
  // 53. A piece has 1 to 16 bytes; with 0 the loop in Events would not advance.
  const std::size_t chunk = 1 + data[0] % 16;
  const std::size_t max_message = 16 + data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  // Here the piece size exceeds the size - 1 bytes that remain, so they all arrive at once as the
  // reference for the split run.
  const auto whole = Events(bytes, size - 1, size, max_message);
  if (Events(bytes, size - 1, chunk, max_message) != whole) std::abort();
  return 0;
}
