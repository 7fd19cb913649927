/*
 * Watches the main window and the running connection job from a second thread, and restarts the
 * program through its command line. Run polls until the destructor sets the stop event, the window
 * is gone, or one hang has been reported. RestartAfterHang starts a new instance with this
 * process's id and the reason as arguments; TakeRestartArguments, in that new instance, waits for
 * the process with that id and takes both arguments out of the list.
 */
#include "gateway/shell/hang_watchdog.h"

#include <cwchar>

#include "platform/text/text_convert.h"

namespace shell {
namespace {

constexpr DWORD kDefaultHangSeconds = 300;
constexpr DWORD kCheckPeriodMs = 1000;
constexpr DWORD kAnswerTimeoutMs = 2000;
constexpr DWORD kPreviousInstanceWaitMs = 30000;
constexpr wchar_t kRestartAfterSwitch[] = L"/restart-after:";
constexpr wchar_t kReasonSwitch[] = L"/restart-reason:";

std::wstring Quoted(const std::wstring& argument) {
  // Our own arguments: a path and a reason, neither of which ends with a backslash or holds quotes.
  std::wstring quoted = L"\"";
  for (wchar_t c : argument) quoted += c == L'"' ? L'\'' : c;
  return quoted + L"\"";
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

DWORD ReadHangSeconds(const std::wstring& programDirectory) {
  return GetPrivateProfileIntW(L"Watchdog", L"HangSeconds", kDefaultHangSeconds,
                               (programDirectory + L"ferrow.ini").c_str());
}

CHangWatchdog::CHangWatchdog(HWND window, JobClock jobRunningMs, DWORD limitMs, OnHang onHang)
    : window_(window), jobRunningMs_(std::move(jobRunningMs)), limitMs_(limitMs), onHang_(std::move(onHang)) {
  if (limitMs_ == 0) return;
  // Manual-reset, so once set it stays set for both waits in Run, the one in the loop and the one
  // before the report.
  stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_) return;
  thread_.reset(CreateThread(nullptr, 0, &CHangWatchdog::ThreadMain, this, 0, nullptr));
}

CHangWatchdog::~CHangWatchdog() {
  if (!thread_) return;
  SetEvent(stop_.get());
  // The thread uses this object's members through `this`, so they must outlive it.
  WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI CHangWatchdog::ThreadMain(void* self) {
  static_cast<CHangWatchdog*>(self)->Run();
  return 0;
}

void CHangWatchdog::Run() {
  // Silence counts from the thread's start until the first answer arrives.
  ULONGLONG lastAnswer = GetTickCount64();
  while (WaitForSingleObject(stop_.get(), kCheckPeriodMs) == WAIT_TIMEOUT) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &result)) {
      lastAnswer = GetTickCount64();
    } else if (!IsWindow(window_)) {
      return;  // the program is ending
    }
    // With a limit of 300000 ms, a last answer at 10000 and a clock of 311500, silentMs is 301500
    // and the reason says 301 s.
    const ULONGLONG silentMs = GetTickCount64() - lastAnswer;
    const unsigned long long jobMs = jobRunningMs_ ? jobRunningMs_() : 0;
    std::string reason;
    if (silentMs >= limitMs_) {
      reason = "the window did not answer for " + std::to_string(silentMs / 1000) + " s";
    } else if (jobMs >= limitMs_) {
      reason = "a connection job did not end within " + std::to_string(jobMs / 1000) + " s";
    } else {
      continue;
    }
    // The destructor may have set the event during the wait for an answer; then no hang is
    // reported.
    if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
    onHang_(reason);
    return;
  }
}

void RestartAfterHang(const std::string& reason) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return;
    // A truncated path returns the full buffer size, so only a shorter length is complete;
    // otherwise the buffer doubles, from 260 to 520 characters and on.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The reason's switch and text are quoted together, so a reason with spaces arrives as one
  // argument.
  std::wstring commandLine = Quoted(path) + L" " + kRestartAfterSwitch + std::to_wstring(GetCurrentProcessId()) +
                             L" " + Quoted(kReasonSwitch + text::ToWide(reason));
  const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
  // No standard handles: the new instance must not keep open the pipes of whoever started this one.
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    return;  // a hung gateway is still better than none
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // At once: an orderly end would wait for the very calls that hang.
  TerminateProcess(GetCurrentProcess(), 3);
}

std::string TakeRestartArguments(std::vector<std::wstring>& arguments) {
  std::string reason;
  bool restarted = false;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (StartsWith(*it, kRestartAfterSwitch)) {
      restarted = true;
      const DWORD previous = static_cast<DWORD>(std::wcstoul(it->c_str() + std::wcslen(kRestartAfterSwitch), nullptr, 10));
      // Fails when the previous process has already gone, and then there is nothing to wait for.
      win::ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, previous));
      if (process) WaitForSingleObject(process.get(), kPreviousInstanceWaitMs);
      it = arguments.erase(it);
    } else if (StartsWith(*it, kReasonSwitch)) {
      reason = text::ToNarrow(it->substr(std::wcslen(kReasonSwitch)));
      it = arguments.erase(it);
    } else {
      ++it;
    }
  }
  // An empty result means no restart, so a restart without a reason gets a text.
  if (restarted && reason.empty()) reason = "a hang";
  return restarted ? reason : std::string();
}

}  // namespace shell
