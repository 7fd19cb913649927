/*
 * Relays bytes between local clients and one upstream port, with a single select loop doing the
 * socket work so that the socket list needs no lock. Open and Shut only set wanted_; the loop acts
 * on it and answers through isOpen_, which the caller polls. While open, an accepted client is
 * paired with a new upstream socket, and what either end sends is copied to the other until a read
 * or send fails. The destructor stops the loop, which then closes what is left on its own thread.
 */
#include "receiver/shell/tests/datacentre_gate.h"

#include <chrono>

namespace harlin::testing {

DataCentreGate::DataCentreGate(std::uint16_t upstream) : upstream_(upstream) {
  // The port is settled before the thread starts, because Run reads port_ without a lock. wanted_
  // starts true, so the gate begins to open before Open is called.
  port_ = FreePort();
  thread_ = std::thread([this] { Run(); });
}

DataCentreGate::~DataCentreGate() {
  stop_ = true;
  thread_.join();
}

std::uint16_t DataCentreGate::FreePort() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(s);
  return ntohs(address.sin_port);
}

// Gives false after 10 seconds, but the wish stays set and the loop may still fulfil it later.
bool DataCentreGate::Want(bool open) {
  wanted_ = open;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (isOpen_ != open) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(10);  // the gate's own thread answers within one turn of its loop
  }
  return true;
}

void DataCentreGate::CloseAll() {
  for (auto& [a, b] : pairs_) {
    closesocket(a);
    closesocket(b);
  }
  pairs_.clear();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

void DataCentreGate::Run() {
  while (!stop_) {
    if (wanted_ && listener_ == INVALID_SOCKET) {
      listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      BOOL reuse = TRUE;
      setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener_, 8) != 0) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
        Sleep(50);
        continue;
      }
      isOpen_ = true;
    }
    // isOpen_ falls only after the pairs are closed, so once Shut returns true no earlier
    // connection is still carried.
    if (!wanted_ && isOpen_) {
      for (auto& [a, b] : pairs_) {
        HangUp(a);
        closesocket(b);
      }
      pairs_.clear();
      isOpen_ = false;
    }
    // After a Shut the listener is still bound, so opening again only raises the flag.
    if (wanted_ && listener_ != INVALID_SOCKET) isOpen_ = true;
    fd_set readable;
    FD_ZERO(&readable);
    if (listener_ != INVALID_SOCKET) FD_SET(listener_, &readable);
    for (auto& [a, b] : pairs_) {
      FD_SET(a, &readable);
      FD_SET(b, &readable);
    }
    timeval wait{0, 20000};
    // Winsock's select fails at once when given no sockets, so without this sleep the loop would
    // spin.
    if (readable.fd_count == 0) {
      Sleep(20);
      continue;
    }
    if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    if (listener_ != INVALID_SOCKET && FD_ISSET(listener_, &readable)) Accept();
    // The index stays put after an erase, since the next pair moves into its place. A pair
    // accepted just above is not in the set yet and waits for the next turn.
    for (size_t i = 0; i < pairs_.size();) {
      auto [a, b] = pairs_[i];
      const bool ok = (!FD_ISSET(a, &readable) || Carry(a, b)) && (!FD_ISSET(b, &readable) || Carry(b, a));
      if (ok) {
        ++i;
        continue;
      }
      closesocket(a);
      closesocket(b);
      pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  CloseAll();
}

void DataCentreGate::Accept() {
  SOCKET client = ::accept(listener_, nullptr, nullptr);
  if (client == INVALID_SOCKET) return;
  if (!isOpen_) {
    HangUp(client);
    return;
  }
  SOCKET server = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(upstream_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(client);
    closesocket(server);
    return;
  }
  pairs_.emplace_back(client, server);
}

// An orderly close, as a data centre that stops gives: the end of the stream first, and what the
// client had sent is read out so that the close does not turn into a reset.
void DataCentreGate::HangUp(SOCKET s) {
  shutdown(s, SD_SEND);
  // Without this the last recv would block on a client that keeps its side open.
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  char buffer[4096];
  while (::recv(s, buffer, sizeof buffer, 0) > 0) {
  }
  closesocket(s);
}

bool DataCentreGate::Carry(SOCKET from, SOCKET to) {
  char buffer[16384];
  const int got = ::recv(from, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  // send may take only part: of 16384 bytes it may accept 10000, and the next turn sends the other
  // 6384.
  for (int sent = 0; sent < got;) {
    const int n = ::send(to, buffer + sent, got - sent, 0);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

}  // namespace harlin::testing
