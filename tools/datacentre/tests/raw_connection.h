// A bare TCP connection to the data centre for what a WebSocket library would not send: the
// programs' handshake byte for byte, hand-made frames, garbage, and a frame cut off in the middle.
// Also the operator's line exchange on the control port.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace datacentre::testing {

class RawConnection {
 public:
  RawConnection() = default;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  bool Connect(std::uint16_t port);
  bool SendBytes(std::string_view bytes);
  // Reads until `marker` has arrived; returns everything read, or nothing on timeout or end.
  std::optional<std::string> ReadUntil(std::string_view marker,
                                       std::chrono::seconds patience = std::chrono::seconds(20));
  // Reads one unfragmented frame from the data centre and returns its first byte and payload.
  // Nothing when the frame is masked, the connection ends or nothing comes in time.
  struct Frame {
    unsigned char first_byte = 0;
    std::string payload;
  };
  std::optional<Frame> ReadFrame(std::chrono::seconds patience = std::chrono::seconds(20));
  // True when the data centre ends the connection within the patience; whatever it sends before
  // (a close frame, say) is skipped.
  bool WaitForEnd(std::chrono::seconds patience = std::chrono::seconds(20));
  void Close();

 private:
  enum class Arrival { kBytes, kEnd, kNothingInTime };
  // Appends what arrives within `deadline` to pending_; kEnd when the connection ends (or fails).
  Arrival Receive(std::chrono::steady_clock::time_point deadline);
  // Receive, true only when bytes came.
  bool ReadMore(std::chrono::steady_clock::time_point deadline) { return Receive(deadline) == Arrival::kBytes; }

  int fd_ = -1;
  std::string pending_;
};

// The handshake request exactly as the gateway and the receiver write it, with their fixed key.
std::string ProgramsUpgradeRequest(std::uint16_t port);

// A client frame: FIN, the given opcode, masked with a fixed key; 7-, 16- or 64-bit length form.
std::string MaskedFrame(std::string_view payload, unsigned char opcode = 0x1);

// Sends one line to the control port and returns the answer up to its "ok"/"error" line.
std::string ControlExchange(std::uint16_t control_port, std::string_view line);

}  // namespace datacentre::testing
