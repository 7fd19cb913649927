// Test stand-in for the gateway's main window: records what the document and LogEvent tell it,
// and owns a real (message-only) window that receives the posted messages, so shutdown requests
// go through the same post-and-dispatch path as in the program.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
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
  // A message that tests post to see whether the thread dispatches while a job runs.
  static constexpr UINT kProbeMessage = WM_APP + 1;

  RecordingHost();
  ~RecordingHost();

  // The document whose shutdown messages this window hands on.
  void SetDocument(CKDocument* document) { document_ = document; }

  HWND MainWindow() override { return window_; }
  void SetStatusText(std::string_view text) override;
  void AddItemCount(int delta) override { itemCount_ += delta; }
  void UpdateAllViews(unsigned hint, void* record) override;
  void AddEvent(EventKind kind, unsigned number, std::string_view text) override;

  std::vector<LoggedEvent> Events() const;
  std::vector<unsigned> EventNumbers() const;
  bool HasEvent(unsigned number) const;
  // The text of the first event of `number`, or empty.
  std::string EventText(unsigned number) const;
  void ClearEvents();
  std::vector<std::string> StatusTexts() const;
  std::vector<unsigned> Hints() const;
  int ItemCount() const { return itemCount_; }
  int ShutdownMessages() const { return shutdownMessages_; }

  // Dispatches this thread's messages until `done` holds or `timeoutMs` passes; returns done().
  bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000);

  // Set by the window when it dispatches kProbeMessage, with the document's busy flag of that
  // moment.
  HANDLE probeDispatched() const { return probeEvent_; }
  bool probeSawBusy() const { return probeSawBusy_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  HANDLE probeEvent_ = nullptr;
  CKDocument* document_ = nullptr;
  std::atomic<int> itemCount_{0};
  std::atomic<int> shutdownMessages_{0};
  std::atomic<bool> probeSawBusy_{false};

  mutable std::mutex mutex_;  // guards the lists below (events arrive from any thread)
  std::vector<LoggedEvent> events_;
  std::vector<std::string> statusTexts_;
  std::vector<unsigned> hints_;
};

}  // namespace opcclient::testing
