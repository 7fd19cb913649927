#include "tools/datacentre/tests/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace datacentre::testing {

RawConnection::~RawConnection() { Close(); }

bool RawConnection::Connect(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool RawConnection::SendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return; without
    // it SIGPIPE would end the whole test process.
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    // send may take only part of the bytes, so the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

RawConnection::Arrival RawConnection::Receive(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The cast cuts off fractions, so 0.9 ms left counts as nothing. Returning here also keeps a
  // negative timeout from poll, which would wait without limit.
  if (left.count() <= 0) return Arrival::kNothingInTime;
  pollfd wanted{fd_, POLLIN, 0};
  if (poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return Arrival::kNothingInTime;
  char chunk[65536];
  const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
  // Zero is the peer's orderly end and a negative value an error such as a reset; callers see both
  // as the end.
  if (got <= 0) return Arrival::kEnd;
  pending_.append(chunk, static_cast<std::size_t>(got));
  return Arrival::kBytes;
}

std::optional<std::string> RawConnection::ReadUntil(std::string_view marker,
                                                    std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The buffer is searched before anything is received, because an earlier read may already have
    // brought the marker in. With "A\nB\n" pending and marker "\n", this call returns "A\n" and
    // the next one "B\n" without touching the socket.
    const auto found = pending_.find(marker);
    if (found != std::string::npos) {
      std::string text = pending_.substr(0, found + marker.size());
      pending_.erase(0, found + marker.size());
      return text;
    }
    if (!ReadMore(deadline)) return std::nullopt;
  }
}

std::optional<RawConnection::Frame> RawConnection::ReadFrame(std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Waits until the buffer holds that many bytes, counted from the frame's first byte. Nothing is
  // removed until the whole frame is there, so after a timeout the partial frame is still at the
  // front of pending_.
  auto need = [&](std::size_t bytes) {
    while (pending_.size() < bytes) {
      if (!ReadMore(deadline)) return false;
    }
    return true;
  };
  if (!need(2)) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(pending_[i]); };
  if (byte(1) & 0x80) return std::nullopt;  // a server never masks
  std::size_t header = 2;
  std::uint64_t length = byte(1) & 0x7F;
  if (length == 126) {
    header = 4;
    if (!need(header)) return std::nullopt;
    // The length is in network byte order: bytes 0x01 0x2C give 256 + 44 = 300.
    length = (std::uint64_t{byte(2)} << 8) | byte(3);
  } else if (length == 127) {
    header = 10;
    if (!need(header)) return std::nullopt;
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
  }
  if (!need(header + length)) return std::nullopt;
  Frame frame{byte(0), pending_.substr(header, length)};
  pending_.erase(0, header + length);
  return frame;
}

bool RawConnection::WaitForEnd(std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  Arrival arrival;
  do {
    // Also drops what earlier reads left over, so nothing can be read from the buffer after this
    // call.
    pending_.clear();
    arrival = Receive(deadline);
  } while (arrival == Arrival::kBytes);
  return arrival == Arrival::kEnd;
}

void RawConnection::Close() {
  if (fd_ >= 0) close(fd_);
  // The reset makes a second Close, such as the destructor's after an explicit one, do nothing.
  fd_ = -1;
}

std::string ProgramsUpgradeRequest(std::uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return "GET /test HTTP/1.1\r\n"
         "Host: " + host + "\r\n"
         "Connection: Upgrade\r\n"
         "Upgrade: websocket\r\n"
         "Origin: http://" + host + "\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: chat\r\n"
         "Sec-WebSocket-Key: RmVycm93IGRhdGEgbGluayE=\r\n"
         "\r\n";
}

std::string MaskedFrame(std::string_view payload, unsigned char opcode) {
  static constexpr unsigned char kKey[4] = {0x37, 0xFA, 0x21, 0x3D};
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  const std::uint64_t length = payload.size();
  // A payload of 125 bytes gets the length byte 0xFD; 126 bytes get 0xFE 0x00 0x7E; 65536 bytes
  // get 0xFF and eight length bytes, highest first.
  if (length < 126) {
    frame += static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  frame.append(reinterpret_cast<const char*>(kKey), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The key repeats every four bytes, so payload[4] is combined with kKey[0] again; "A" (0x41)
    // as first byte goes out as 0x76.
    frame += static_cast<char>(payload[i] ^ kKey[i % 4]);
  }
  return frame;
}

std::string ControlExchange(std::uint16_t control_port, std::string_view line) {
  RawConnection control;
  if (!control.Connect(control_port) || !control.SendBytes(std::string(line) + "\n")) {
    return "(control port unreachable)";
  }
  std::string answer;
  for (;;) {
    // The default patience applies to each line anew, not to the answer as a whole.
    const auto next = control.ReadUntil("\n");
    // The lines that did arrive are kept in front of the note, so a failed comparison shows how
    // far the answer got.
    if (!next) return answer + "(no answer)";
    answer += *next;
    if (next->starts_with("ok") || next->starts_with("error")) return answer;
  }
}

}  // namespace datacentre::testing
