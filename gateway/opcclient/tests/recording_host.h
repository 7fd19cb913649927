// Test stand-in for the gateway's main window: records what the document and LogEvent tell it,
// and owns a real (message-only) window that receives the posted messages, so shutdown requests
// go through the same post-and-dispatch path as in the program.
//
// Every logged event is also checked for being logged while a record handle table is locked: the
// log call creates and deletes records on another thread, which needs each table's exclusive
// lock, and fails the running test when that thread cannot finish. A real event log that waits
// for the user-interface thread would deadlock there with a record being deleted.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/event_log.h"

namespace opcclient {
class CKDocument;
}

namespace opcclient::testing {

struct LoggedEvent {
  unsigned number;
  EventKind kind;
  std::string text;
};

class RecordingHost : public IKDocumentHost, public IKEventLog {
 public:
  RecordingHost();
  ~RecordingHost();

  // The document whose shutdown messages this window hands on.
  void SetDocument(CKDocument* document) { document_ = document; }

  HWND MainWindow() override { return window_; }
  void SetStatusText(std::string_view text) override;
  void AddItemCount(int delta) override { itemCount_ += delta; }
  void UpdateAllViews(unsigned hint, void* record) override;
  void AddEvent(EventKind kind, unsigned number, std::string_view text) override;

  // Called on the logging thread after each event is recorded (set before the work that logs).
  void SetEventHook(std::function<void(unsigned number)> hook) { eventHook_ = std::move(hook); }
  // Runs `task` on this window's thread when the posted message is dispatched, as a command of a
  // view arrives while a worker job runs.
  void PostTask(std::function<void()> task);

  std::vector<LoggedEvent> Events() const;
  std::vector<unsigned> EventNumbers() const;
  bool HasEvent(unsigned number) const;
  // The text of the first event of `number`, or empty.
  std::string EventText(unsigned number) const;
  // Forgets the events and the journal recorded so far.
  void ClearEvents();
  std::vector<std::string> StatusTexts() const;
  std::vector<unsigned> Hints() const;
  // Status texts, events and hints in the order they came: "status:Ready", "event:15000",
  // "hint:1062".
  std::vector<std::string> Journal() const;
  int ItemCount() const { return itemCount_; }
  // Shutdown messages that the window has handed to the document and the document has returned.
  int ShutdownMessages() const { return shutdownMessages_; }

  // Dispatches this thread's messages until `done` holds or `timeoutMs` passes; returns done().
  bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void CheckNoTableIsLocked(unsigned number);

  HWND window_ = nullptr;
  CKDocument* document_ = nullptr;
  std::function<void(unsigned)> eventHook_;
  std::atomic<int> itemCount_{0};
  std::atomic<int> shutdownMessages_{0};

  mutable std::mutex mutex_;  // guards the lists below (events arrive from any thread)
  std::vector<LoggedEvent> events_;
  std::vector<std::string> statusTexts_;
  std::vector<unsigned> hints_;
  std::vector<std::string> journal_;
  std::vector<std::thread> stuckProbes_;  // joined when the host goes, after the lock was let go
};

}  // namespace opcclient::testing
