// ServerLife: what keeps serverlist.exe running. Every server list handed out, every lock on the
// class factory and every CreateInstance still at work holds one use. The process ends only when
// no use is left, and that is decided under the same lock that admits new uses: a creation either
// holds the process alive until its object holds it, or comes after the end and is refused
// (CO_E_SERVER_STOPPING), and the client's COM starts a fresh process.
#pragma once

#include <windows.h>

#include <mutex>
#include <utility>

namespace serverlist {

class ServerLife {
 public:
  // One use of the process, held for as long as the object lives; empty when refused.
  class Use {
   public:
    Use() = default;
    ~Use() { Release(); }
    Use(Use&& other) noexcept : life_(std::exchange(other.life_, nullptr)) {}
    Use& operator=(Use&& other) noexcept {
      if (this != &other) {
        Release();
        life_ = std::exchange(other.life_, nullptr);
      }
      return *this;
    }
    explicit operator bool() const { return life_ != nullptr; }
    void Release() {
      if (life_) std::exchange(life_, nullptr)->Leave();
    }

   private:
    friend class ServerLife;
    explicit Use(ServerLife* life) : life_(life) {}
    ServerLife* life_ = nullptr;
  };

  ServerLife();
  ~ServerLife();
  ServerLife(const ServerLife&) = delete;
  ServerLife& operator=(const ServerLife&) = delete;

  // A new use; empty once the life has ended.
  Use TryUse();
  // For uses that COM counts itself (LockServer): Enter gives false once the life has ended.
  bool Enter();
  void Leave();

  // Waits until the last use has gone, at most `timeoutMs`; true when it went.
  bool WaitForLastUse(DWORD timeoutMs);
  // Ends the life when no use is left; from then on every new use is refused. True when it ended.
  bool EndIfUnused();

 private:
  std::mutex mutex_;  // guards uses_ and ended_; nothing is called out while it is held
  long uses_ = 0;
  bool ended_ = false;
  HANDLE unused_;  // set when the uses drop to none, reset when a use comes
};

}  // namespace serverlist
