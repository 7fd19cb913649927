#include "gateway/opcclient/tests/recording_host.h"

#include "gateway/opcclient/document.h"

namespace opcclient::testing {
namespace {
constexpr wchar_t kWindowClass[] = L"FerrowTestMainWindow";
}

RecordingHost::RecordingHost() {
  WNDCLASSEXW windowClass{sizeof windowClass};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);  // fails harmlessly when already registered
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), this);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  probeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetEventLog(this);
}

RecordingHost::~RecordingHost() {
  SetEventLog(nullptr);
  DestroyWindow(window_);
  CloseHandle(probeEvent_);
}

LRESULT CALLBACK RecordingHost::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* host = reinterpret_cast<RecordingHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host && message == kServerShutdownMessage) {
    ++host->shutdownMessages_;
    if (host->document_) host->document_->OnServerShutdownMessage(lParam);
    return 0;
  }
  if (host && message == kProbeMessage) {
    host->probeSawBusy_ = host->document_ && host->document_->IsBusy();
    SetEvent(host->probeEvent_);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RecordingHost::SetStatusText(std::string_view text) {
  std::lock_guard lock(mutex_);
  statusTexts_.emplace_back(text);
}

void RecordingHost::UpdateAllViews(unsigned hint, void*) {
  std::lock_guard lock(mutex_);
  hints_.push_back(hint);
}

void RecordingHost::AddEvent(EventKind kind, unsigned number, std::string_view text) {
  std::lock_guard lock(mutex_);
  events_.push_back({number, kind, std::string(text)});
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
  events_.clear();
}

std::vector<std::string> RecordingHost::StatusTexts() const {
  std::lock_guard lock(mutex_);
  return statusTexts_;
}

std::vector<unsigned> RecordingHost::Hints() const {
  std::lock_guard lock(mutex_);
  return hints_;
}

bool RecordingHost::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= end) return done();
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
