// CKEventView: the event log. Shows the messages of LogEvent with date, time and text and an image
// for their kind, newest last, at most 1024; the menu commands clear messages and errors only.
//
// Threads: AddEvent runs on any thread (COM callbacks, the document's worker) and only queues: it
// never waits for the user-interface thread, so a thread that logs can never deadlock with a
// window that waits for it. The main window installs the view with SetEventLog once it exists and
// takes it away (SetEventLog(nullptr)) before the view goes. Everything else runs on the user-interface thread; its timer moves
// the queue into the list. The view lock guards the queue, the display list and the flags.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/views/view_context.h"
#include "platform/app/view.h"

namespace opcclient::views {

class CKEventView : public app::View, public IKEventLog {
 public:
  static constexpr size_t kMaxEvents = 1024;
  // More rows than this, and the next event clears the log first.
  static constexpr size_t kRowsBeforeClear = 200;
  static constexpr UINT kTimerId = 1;
  static constexpr UINT kTimerMs = 100;

  explicit CKEventView(ViewContext context);
  ~CKEventView() override = default;

  void AddEvent(EventKind kind, unsigned number, std::string_view text) override;

  HWND list() const { return content(); }
  bool ErrorsOnly() const;

 protected:
  bool OnCreate() override;
  void OnTimer(UINT_PTR id) override;

 private:
  struct Event {
    std::string text;
    SYSTEMTIME time;  // local time of its creation
    EventKind kind;
  };

  bool Idle() const;
  void ShowPendingEvents();
  void ClearMessages();
  void ToggleErrorsOnly();
  void SaveSettings();
  LRESULT OnNotify(const NMHDR& header);
  void OnContextMenu(LPARAM lParam);

  ViewContext context_;
  ScopedImageList images_;

  mutable std::mutex lock_;  // the view lock: guards what follows; never held while the list is called
  std::vector<Event> pending_;
  std::deque<Event> display_;  // the rows, in order
  bool clearRequested_ = false;  // the next tick empties the list before it adds the queue
  bool errorsOnly_ = false;
};

}  // namespace opcclient::views
