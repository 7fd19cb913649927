#include "gateway/opcclient/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include <windows.h>

#include "platform/text/text_convert.h"

namespace opcclient {
namespace {

constexpr size_t kMaxEventBytes = 512;

// Guards the installed log: LogEvent holds it while handing a text over, so SetEventLog(nullptr)
// cannot pull the log away in the middle of a call.
std::mutex& EventLogMutex() {
  static std::mutex mutex;
  return mutex;
}
IKEventLog* g_eventLog = nullptr;  // guarded by EventLogMutex()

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

}  // namespace

void SetEventLog(IKEventLog* log) {
  std::lock_guard lock(EventLogMutex());
  g_eventLog = log;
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
  {
    std::lock_guard lock(EventLogMutex());
    if (!g_eventLog) return;
  }
  const std::string format = LoadResourceText(number);
  if (format.empty()) return;
  char buffer[kMaxEventBytes + 1];
  va_list args;
  va_start(args, number);
  const int written = std::vsnprintf(buffer, sizeof buffer, format.c_str(), args);
  va_end(args);
  if (written < 0) return;
  std::string text(buffer);
  CutUtf8(text, kMaxEventBytes);

  std::lock_guard lock(EventLogMutex());
  if (g_eventLog) g_eventLog->AddEvent(kind, number, text);
}

}  // namespace opcclient
