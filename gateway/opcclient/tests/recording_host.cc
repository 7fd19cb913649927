/*
 * Records events, status texts and view hints under one mutex, so that the journal keeps the order
 * in which they came from different threads. Messages posted to the window wait until its thread
 * dispatches them, for example in PumpUntil; WindowProc then finds the host through the window's
 * user data and runs the task or calls the document. The host is the registered event log from the
 * end of its constructor to the start of its destructor.
 */
#include "gateway/opcclient/tests/recording_host.h"

#include <gtest/gtest.h>

#include "gateway/opcclient/document.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "platform/win/scoped_handle.h"

namespace opcclient::testing {
namespace {

constexpr wchar_t kWindowClass[] = L"FerrowTestMainWindow";
constexpr UINT kTaskMessage = WM_APP + 1;  // lParam: a std::function<void()> to run and delete
// Long enough for a record to be created and deleted on a loaded machine; only a lock that is held
// for the whole log call makes the probe wait this long.
constexpr DWORD kTableProbeTimeoutMs = 10000;

}  // namespace

RecordingHost::RecordingHost() {
  WNDCLASSEXW windowClass{sizeof windowClass};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);  // fails harmlessly when already registered
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), this);
  // Messages sent during CreateWindowExW arrive before this is set; WindowProc sees a null host
  // then and leaves them to DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetEventLog(this);
}

RecordingHost::~RecordingHost() {
  SetEventLog(nullptr);
  // Tasks never dispatched are deleted with their messages.
  MSG message;
  // This has to come before DestroyWindow, which discards the window's queued messages and would
  // leak the functions they point to. PeekMessageW sees only windows of the calling thread, so the
  // host must be destroyed on the thread that created it.
  while (PeekMessageW(&message, window_, kTaskMessage, kTaskMessage, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
  DestroyWindow(window_);
  for (std::thread& probe : stuckProbes_) probe.join();
}

LRESULT CALLBACK RecordingHost::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* host = reinterpret_cast<RecordingHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host && message == kServerShutdownMessage) {
    if (host->document_) host->document_->OnServerShutdownMessage(lParam);
    ++host->shutdownMessages_;
    return 0;
  }
  if (message == kTaskMessage) {
    auto* task = reinterpret_cast<std::function<void()>*>(lParam);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RecordingHost::PostTask(std::function<void()> task) {
  auto* posted = new std::function<void()>(std::move(task));
  // A successful post hands ownership to the message, and WindowProc deletes the function after
  // running it; a failed post leaves it to be deleted here.
  if (!PostMessageW(window_, kTaskMessage, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

void RecordingHost::SetStatusText(std::string_view text) {
  std::lock_guard lock(mutex_);
  statusTexts_.emplace_back(text);
  journal_.push_back("status:" + std::string(text));
}

void RecordingHost::UpdateAllViews(unsigned hint, void*) {
  std::lock_guard lock(mutex_);
  hints_.push_back(hint);
  journal_.push_back("hint:" + std::to_string(hint));
}

void RecordingHost::AddEvent(EventKind kind, unsigned number, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({number, kind, std::string(text)});
    journal_.push_back("event:" + std::to_string(number));
  }
  // The mutex is released by now because it is not recursive: the check locks it to store a stuck
  // probe, and a hook may call Events or HasEvent.
  CheckNoTableIsLocked(number);
  if (eventHook_) eventHook_(number);
}

void RecordingHost::CheckNoTableIsLocked(unsigned number) {
  win::ScopedHandle doneEvent = win::MakeEvent();
  HANDLE done = doneEvent.get();
  std::thread probe([done] {
    delete new CKItem(nullptr);
    delete new CKGroup(nullptr);
    delete new CKServer(nullptr);
    SetEvent(done);
  });
  // The wait is on the event and not on the thread, since a plain join would hang for good if the
  // caller of AddEvent holds the lock that the probe needs.
  if (WaitForSingleObject(done, kTableProbeTimeoutMs) == WAIT_OBJECT_0) {
    probe.join();
  } else {
    ADD_FAILURE() << "event " << number << " was logged while a record handle table was locked";
    std::lock_guard lock(mutex_);
    // Destroying a std::thread that is still joinable ends the program, so the stuck probe is kept
    // until the destructor can join it.
    stuckProbes_.push_back(std::move(probe));
  }
}

std::vector<LoggedEvent> RecordingHost::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<unsigned> RecordingHost::EventNumbers() const {
  std::lock_guard lock(mutex_);
  std::vector<unsigned> numbers;
  for (const LoggedEvent& event : events_) numbers.push_back(event.number);
  return numbers;
}

bool RecordingHost::HasEvent(unsigned number) const {
  std::lock_guard lock(mutex_);
  for (const LoggedEvent& event : events_) {
    if (event.number == number) return true;
  }
  return false;
}

std::string RecordingHost::EventText(unsigned number) const {
  std::lock_guard lock(mutex_);
  for (const LoggedEvent& event : events_) {
    if (event.number == number) return event.text;
  }
  return {};
}

void RecordingHost::ClearEvents() {
  std::lock_guard lock(mutex_);
  // Status texts and hints keep their own lists, so StatusTexts and Hints still return the earlier
  // entries after this.
  events_.clear();
  journal_.clear();
}

std::vector<std::string> RecordingHost::StatusTexts() const {
  std::lock_guard lock(mutex_);
  return statusTexts_;
}

std::vector<unsigned> RecordingHost::Hints() const {
  std::lock_guard lock(mutex_);
  return hints_;
}

std::vector<std::string> RecordingHost::Journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

bool RecordingHost::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= end) return done();
    // The 20 ms limit lets a condition that another thread changes without posting a message be
    // noticed soon. The loop below empties the queue, because this wait does not wake for messages
    // that an earlier peek has already seen and left there.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

}  // namespace opcclient::testing
