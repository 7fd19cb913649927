/*
 * Counts uses under one mutex and mirrors the count in a manual-reset event, so a waiter can sleep
 * until none is left. EndIfUnused then decides, because a new use may have come meanwhile.
 */
#include "tools/serverlist/server_life.h"

namespace serverlist {

// The event starts unset: before the first use a wait times out.
ServerLife::ServerLife() : unused_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ServerLife::~ServerLife() {
  if (unused_) CloseHandle(unused_);
}

ServerLife::Use ServerLife::TryUse() { return Enter() ? Use(this) : Use(); }

bool ServerLife::Enter() {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  if (uses_++ == 0) ResetEvent(unused_);
  return true;
}

void ServerLife::Leave() {
  std::lock_guard lock(mutex_);
  if (--uses_ == 0) SetEvent(unused_);
}

bool ServerLife::WaitForLastUse(DWORD timeoutMs) { return WaitForSingleObject(unused_, timeoutMs) == WAIT_OBJECT_0; }

bool ServerLife::EndIfUnused() {
  std::lock_guard lock(mutex_);
  if (uses_ == 0) ended_ = true;
  return ended_;
}

}  // namespace serverlist
