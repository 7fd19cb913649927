#include "gateway/opcclient/event_log.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include <windows.h>

#include "platform/text/text_convert.h"

namespace opcclient {
namespace {

constexpr size_t kMaxEventBytes = 512;

// The installed log and the LogEvent calls using it. A call counts itself in while it hands a
// text over, with the lock let go: the log is called with no lock held, and SetEventLog waits
// until no call is using the log any more.
struct EventLogState {
  std::mutex mutex;  // guards log and callsInFlight
  std::condition_variable idle;
  IKEventLog* log = nullptr;
  int callsInFlight = 0;
};

EventLogState& State() {
  static EventLogState state;
  return state;
}

}  // namespace

std::string LoadResourceText(unsigned number) {
  const wchar_t* resource = nullptr;
  // With a buffer size of 0 LoadStringW hands out a read-only pointer into the resource.
  const int length = LoadStringW(GetModuleHandleW(nullptr), number,
                                 reinterpret_cast<wchar_t*>(&resource), 0);
  if (length <= 0 || !resource) return {};
  return text::ToNarrow(std::wstring_view(resource, static_cast<size_t>(length)));
}

namespace {

// Cuts `text` to at most `maxBytes` without ending inside a UTF-8 character.
void CutUtf8(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// The whole formatted text; the cut to the event length happens afterwards, on characters.
std::string FormatText(const char* format, va_list args) {
  va_list measuring;
  va_copy(measuring, args);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length < 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

void SetEventLog(IKEventLog* log) {
  EventLogState& state = State();
  std::unique_lock lock(state.mutex);
  state.log = log;
  state.idle.wait(lock, [&] { return state.callsInFlight == 0; });
}

void LogEvent(unsigned number, ...) {
  EventKind kind;
  if (number >= 15000 && number <= 15999) {
    kind = EventKind::kInformation;
  } else if (number >= 16000 && number <= 16999) {
    kind = EventKind::kError;
  } else {
    return;
  }
  EventLogState& state = State();
  {
    std::lock_guard lock(state.mutex);
    if (!state.log) return;
  }
  const std::string format = LoadResourceText(number);
  if (format.empty()) return;
  va_list args;
  va_start(args, number);
  std::string text = FormatText(format.c_str(), args);
  va_end(args);
  CutUtf8(text, kMaxEventBytes);

  IKEventLog* log;
  {
    std::lock_guard lock(state.mutex);
    log = state.log;
    if (!log) return;
    ++state.callsInFlight;
  }
  log->AddEvent(kind, number, text);
  {
    std::lock_guard lock(state.mutex);
    --state.callsInFlight;
  }
  state.idle.notify_all();
}

}  // namespace opcclient
