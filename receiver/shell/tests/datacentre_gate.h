// A TCP gate in front of the data centre, for tests in which the data centre goes away and comes
// back for one program while its peers stay connected.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace harlin::testing {

// A TCP gate in front of the data centre: every connection made to it is carried through to the
// data centre while it is open; shutting it closes them all, and while it is shut it hangs up on
// every new connection at once. It keeps listening, so its port stays its own.
// Threads: its own thread owns every socket; Open and Shut ask it and wait for the answer.
class DataCentreGate {
 public:
  explicit DataCentreGate(std::uint16_t upstream);
  ~DataCentreGate();
  std::uint16_t port() const { return port_; }
  bool Open() { return Want(true); }
  bool Shut() { return Want(false); }

 private:
  static std::uint16_t FreePort();
  bool Want(bool open);
  void CloseAll();
  void Run();
  void Accept();
  static void HangUp(SOCKET s);
  static bool Carry(SOCKET from, SOCKET to);

  const std::uint16_t upstream_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> wanted_{true};
  std::atomic<bool> isOpen_{false};
  SOCKET listener_ = INVALID_SOCKET;
  std::vector<std::pair<SOCKET, SOCKET>> pairs_;
};

}  // namespace harlin::testing
