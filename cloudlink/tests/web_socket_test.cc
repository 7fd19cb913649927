// CWebSocket against a bare loopback peer in this process, for what the data centre never does:
// holding back its reads so Winsock refuses bytes, and sending pings.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloudlink/web_socket.h"

namespace cloudlink {
namespace {

bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

class Owner : public IWebSocketOwner {
 public:
  void SendLogin() override { ++logins; }
  void ServerClosed() override { ++closes; }
  void HandleMessage(const std::string& message, bool) override { messages.push_back(message); }
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  int logins = 0, closes = 0;
  std::vector<std::string> messages, statuses, errors;
};

// A listening socket on a free loopback port and the one connection it accepts.
class Peer {
 public:
  Peer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 1);
    int length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Peer() {
    if (connection_ != INVALID_SOCKET) closesocket(connection_);
    closesocket(listener_);
    WSACleanup();
  }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/test"; }
  void Accept() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    // A test that goes wrong ends with a short read instead of hanging.
    const DWORD timeoutMs = 20000;
    ::setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
  }
  // Reads until `count` bytes have come (or the connection ends).
  std::string Read(std::size_t count) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < count) {
      const int got = ::recv(connection_, buffer, static_cast<int>(std::min<std::size_t>(sizeof(buffer), count - bytes.size())), 0);
      if (got <= 0) break;
      bytes.append(buffer, got);
    }
    return bytes;
  }
  void Write(const std::string& bytes) { ::send(connection_, bytes.data(), static_cast<int>(bytes.size()), 0); }
  // Connects `socket` to this peer, accepts it and reads its upgrade request into `request`;
  // false when the connection or the request never came.
  bool ConnectAndReadUpgrade(CWebSocket& socket, std::string* request) {
    if (!socket.Connect(Url())) return false;
    Accept();
    if (!PumpUntil([&] { return socket.state().connectionState == 1; })) return false;
    *request = Read(socket.BuildHandshakeRequest().size());
    return true;
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET connection_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

std::string Unmask(const std::string& frame, std::size_t headerLength) {
  std::string payload;
  const std::size_t keyAt = headerLength - 4;
  for (std::size_t i = headerLength; i < frame.size(); ++i)
    payload.push_back(static_cast<char>(frame[i] ^ frame[keyAt + (i - headerLength) % 4]));
  return payload;
}

TEST(WebSocket, FramesWinsockCannotTakeAtOnceFollowWholeAndInOrder) {
  Peer peer;
  Owner owner;
  CWebSocket socket(Program::kGateway, owner);
  std::string request;
  ASSERT_TRUE(peer.ConnectAndReadUpgrade(socket, &request));
  EXPECT_EQ(request, socket.BuildHandshakeRequest());
  peer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
  ASSERT_TRUE(PumpUntil([&] { return socket.state().handshakeDone; }));

  // The peer reads nothing meanwhile: far more than the socket buffers hold.
  std::vector<std::string> texts;
  std::size_t total = 0;
  for (int i = 0; i < 12; ++i) {
    texts.push_back(std::string(2 * 1024 * 1024, static_cast<char>('a' + i)));
    const Bytes frame = socket.BuildTextFrame(texts.back());
    total += frame.size();
    EXPECT_EQ(socket.SendBytes(frame), static_cast<int>(frame.size()));
  }
  ASSERT_GT(socket.pendingBytes(), 0u) << "the socket buffers took everything: nothing was queued";
  std::string received;
  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    received = peer.Read(total);
    readerDone = true;
  });
  PumpUntil([&] { return readerDone.load(); }, std::chrono::seconds(30));
  reader.join();
  ASSERT_EQ(received.size(), total);
  std::size_t at = 0;
  for (const std::string& text : texts) {
    const std::size_t header = 14;  // 64-bit length form and key
    ASSERT_EQ(static_cast<std::uint8_t>(received[at + 1]), 0x80 | 127);
    EXPECT_EQ(Unmask(received.substr(at, header + text.size()), header), text);
    at += header + text.size();
  }
  EXPECT_EQ(socket.pendingBytes(), 0u);
  EXPECT_TRUE(owner.errors.empty());
}

TEST(WebSocket, FramesBeforeTheUpgradeReplyAreDroppedAndNeverFollowTheRequest) {
  Peer peer;
  Owner owner;
  CWebSocket socket(Program::kGateway, owner);
  std::string request;
  ASSERT_TRUE(peer.ConnectAndReadUpgrade(socket, &request));
  // An upload tick while the reply is still on its way.
  EXPECT_EQ(socket.SendText("early"), 0);
  EXPECT_EQ(socket.pendingBytes(), 0u);
  peer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
  ASSERT_TRUE(PumpUntil([&] { return owner.logins == 1; }));
  const Bytes frame = socket.BuildTextFrame("after");
  ASSERT_EQ(socket.SendBytes(frame), static_cast<int>(frame.size()));
  // The first bytes behind the request are the later frame, not the early one.
  EXPECT_EQ(Unmask(peer.Read(frame.size()), 6), "after");
}

TEST(WebSocket, PingIsAnsweredAndAServerCloseFrameClosesTheLink) {
  Peer peer;
  Owner owner;
  CWebSocket socket(Program::kReceiver, owner);
  std::string request;
  ASSERT_TRUE(peer.ConnectAndReadUpgrade(socket, &request));
  // The reply in two writes, split inside its blank line, then a message and a ping.
  peer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r");
  ASSERT_FALSE(PumpUntil([&] { return owner.logins > 0; }, std::chrono::seconds(1)));
  peer.Write(std::string("\n\x81\x05|0ok$\x89\x02hi", 12));
  ASSERT_TRUE(PumpUntil([&] { return owner.messages.size() == 1; }));
  EXPECT_EQ(owner.logins, 1);
  EXPECT_EQ(owner.messages[0], "|0ok$");
  const std::string pong = peer.Read(2 + 4 + 2);
  ASSERT_EQ(pong.size(), 8u);
  EXPECT_EQ(static_cast<std::uint8_t>(pong[0]), 0x8A);
  EXPECT_EQ(Unmask(pong, 6), "hi");

  socket.state().loggedIn = socket.state().supervisionActive = true;
  peer.Write(std::string("\x88\x02\x03\xE8", 4));
  ASSERT_TRUE(PumpUntil([&] { return owner.closes == 1; }));
  EXPECT_FALSE(socket.HasSocket());
  EXPECT_FALSE(socket.state().loggedIn);
  EXPECT_FALSE(socket.state().supervisionActive);
  const std::string closeReply = peer.Read(2 + 4 + 2);
  ASSERT_EQ(closeReply.size(), 8u);
  EXPECT_EQ(static_cast<std::uint8_t>(closeReply[0]), 0x88);
}

TEST(WebSocket, MaskedFrameFromTheServerClosesTheLinkWithAStatusText) {
  Peer peer;
  Owner owner;
  CWebSocket socket(Program::kGateway, owner);
  std::string request;
  ASSERT_TRUE(peer.ConnectAndReadUpgrade(socket, &request));
  peer.Write(std::string("HTTP/1.1 101 OK\r\n\r\n\x81\x85\0\0\0\0|9x$$", 28));
  ASSERT_TRUE(PumpUntil([&] { return owner.closes == 1; }));
  EXPECT_TRUE(owner.messages.empty());
  EXPECT_EQ(owner.statuses, (std::vector<std::string>{kStatusBadFrame}));
  EXPECT_FALSE(socket.HasSocket());
}

}  // namespace
}  // namespace cloudlink
