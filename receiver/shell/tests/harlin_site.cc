/*
 * Installs a receiver in a temporary folder, runs it as a child process and steers it by messages
 * to its windows. Settings and the hash table go into the folder as files, the process is then
 * started, and its main window and dialogs are looked up. Those lookups wait through PumpUntil,
 * which keeps dispatching this thread's messages, so a socket living on them goes on working
 * meanwhile. The main window is found by class name across the whole session, so only one receiver
 * should run when it is looked up. GatewaySender plays the sending end of the link and keeps the
 * raw messages it receives for later questions.
 */
#include "receiver/shell/tests/harlin_site.h"

#include <cstdlib>

#include <objbase.h>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/message_handling.h"
#include "cloudlink/hash_table_file.h"
#include "platform/text/text_convert.h"

namespace harlin::testing {

// The condition is tested before the time, so it is evaluated at least once even with a zero
// limit, and a success reached in the last round still counts.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    // Sleeps until a message arrives, but 50 ms at most, because conditions such as a log file or
    // another process's window send this thread no message. With 30 ms left it sleeps 30.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(ms < 50 ? ms : 50), QS_ALLINPUT);
    MSG message;
    // The queue has to be emptied: the wait above wakes for new input, not for messages that an
    // earlier look left behind.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// An unset variable and a text that does not begin with a number both give 0.
std::uint16_t PortFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

HarlinSite::HarlinSite(const std::string& name, bool withDrumlin, const std::wstring& buildFolder) {
  // The prefix's desktop process starts with the first window of the session and ends some time
  // after the last one. Started by a receiver, it would inherit the receiver's output pipe and keep
  // it open after the receiver's end; a window of the test's own, kept for the whole run, makes the
  // test start it and keeps it up.
  static const HWND desktopKeeper = CreateWindowExW(0, L"STATIC", L"desktop keeper", WS_POPUP, 0, 0, 1, 1, nullptr,
                                                    nullptr, GetModuleHandleW(nullptr), nullptr);
  (void)desktopKeeper;
  // The hash-table file is written through MSXML.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps test processes running side by side out of each other's folder; two sites
  // of one process need different names.
  folder_ = std::wstring(temp) + L"harlin_" + text::ToWide(name) + L"_" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder_.c_str(), nullptr);
  // An already existing folder is used again, so a login file, hash table or window placement left
  // there would otherwise pass for this test's own.
  for (const wchar_t* file : {L"license.ini", L"TavishInHitb.tvh", L"Harlin.ini", L"Harlin.exe", L"Drumlin.dll"})
    DeleteFileW((folder_ + L"\\" + file).c_str());
  const std::wstring build = buildFolder.empty() ? testbed::ProgramDirectory() : buildFolder;
  CopyFileW((build + L"\\Harlin.exe").c_str(), Exe().c_str(), FALSE);
  if (withDrumlin) CopyFileW((build + L"\\Drumlin.dll").c_str(), (folder_ + L"\\Drumlin.dll").c_str(), FALSE);
}

HarlinSite::~HarlinSite() {
  // The receiver has to end first, since Windows does not delete the file of a running program.
  if (process_.Started() && process_.Running()) StopByCompleteExit();
  // The folder and what the tests and the program put into it.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder_ + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Subfolders are left alone, and RemoveDirectoryW removes only an empty folder, so tests
      // should put their files at the top level.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder_.c_str());
}

void HarlinSite::WriteLoginFile(const SiteSettings& settings) {
  const std::wstring path = LoginFile();
  WritePrivateProfileStringW(L"RegInfo", L"FT_tempLns", text::ToWide(settings.centreCode).c_str(), path.c_str());
  WritePrivateProfileStringW(L"RegInfo", L"FT_user", text::ToWide(settings.userName).c_str(), path.c_str());
  if (settings.port == 0) return;
  const auto put = [&](const wchar_t* key, int value) {
    WritePrivateProfileStringW(L"DataCentre", key, std::to_wstring(value).c_str(), path.c_str());
  };
  WritePrivateProfileStringW(L"DataCentre", L"Host", L"127.0.0.1", path.c_str());
  put(L"Port", settings.port);
  put(L"AutoLogin", settings.autoLogin ? 1 : 0);
  // Zero leaves the key out instead of writing a 0, so the receiver sees no setting at all.
  if (settings.staleSeconds) put(L"StaleSeconds", settings.staleSeconds);
  if (settings.reconnectSeconds) put(L"ReconnectSeconds", settings.reconnectSeconds);
}

bool HarlinSite::WriteHashTable(const cloudlink::IProjectView& project) {
  return cloudlink::ExportHashTable(text::ToNarrow(HashTableFile()), project);
}

std::string HarlinSite::ReadLogin(const wchar_t* key) const {
  wchar_t buffer[256] = {};
  // The default tells an absent key from an empty one. Values longer than 255 characters are cut.
  GetPrivateProfileStringW(L"RegInfo", key, L"(missing)", buffer, 256, LoginFile().c_str());
  return text::ToNarrow(buffer);
}

bool HarlinSite::Start() {
  // Windows may give an old handle value to a new window, so a handle from the previous run must
  // not survive a restart.
  window_ = nullptr;
  testbed::ChildProcess::Options options;
  options.pipedInput = false;
  return process_.Start(Exe(), std::wstring(), options);
}

HWND HarlinSite::MainWindow(DWORD timeoutMs) {
  // A known window is returned even while hidden, which tests rely on after closing it; the search
  // below accepts only a visible one.
  if (window_ && IsWindow(window_)) return window_;
  // Shown once its views have had their first update.
  HWND found = nullptr;
  PumpUntil([&] { return (found = FindWindowW(L"_Lumbra_BML", nullptr)) != nullptr && IsWindowVisible(found); },
            std::chrono::milliseconds(timeoutMs));
  window_ = found && IsWindowVisible(found) ? found : nullptr;
  return window_;
}

int HarlinSite::StopByCompleteExit() {
  // Looks the window up afresh, so it also works when MainWindow was never called or the window is
  // hidden. Without a window the process still gets its 20 seconds to end; -1 marks a forced end.
  if (HWND window = FindWindowW(L"_Lumbra_BML", nullptr)) PostMessageW(window, WM_COMMAND, 32834, 0);
  if (process_.WaitForExit(20000)) return process_.ExitCode();
  process_.Kill();
  return -1;
}

bool GatewaySender::Connect(std::uint16_t port) {
  socket_.state().reconnectWanted = true;
  return socket_.Connect("ws://127.0.0.1:" + std::to_string(port) + "/test");
}

bool GatewaySender::Send(const cloudlink::IProjectView& project) {
  const auto message =
      cloudlink::BuildDataMessage(cloudlink::BuildSenderIdent(code_, user_), cloudlink::BuildDataBody(project));
  return message && socket_.SendText(*message) > 0;
}

std::vector<char> GatewaySender::Kinds() const {
  std::vector<char> kinds;
  // Messages that do not parse are skipped, so the result can be shorter than received_.
  for (const std::string& message : received_)
    if (auto parsed = cloudlink::ParseMessage(message, false, cloudlink::Program::kGateway, true))
      kinds.push_back(parsed->kind);
  return kinds;
}

void GatewaySender::SendLogin() { socket_.SendText(cloudlink::BuildGatewayLogin(code_, user_)); }

void GatewaySender::HandleMessage(const std::string& message, bool) {
  received_.push_back(message);
  // An answer of kind '0', '1' or '2' counts as the login's success and sets the flag that
  // LoggedIn reads.
  if (auto parsed = cloudlink::ParseMessage(message, false, cloudlink::Program::kGateway, false))
    if (parsed->kind >= '0' && parsed->kind <= '2') socket_.state().loggedIn = true;
}

namespace {

struct DialogSearch {
  std::wstring caption;
  HWND found = nullptr;
};

// Returning FALSE ends the enumeration at the first match. "#32770" is the system's class for
// dialogs and message boxes; an empty caption accepts any of them, otherwise the title must be
// equal in full.
BOOL CALLBACK MatchDialog(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<DialogSearch*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::wstring(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (search->caption.empty() || search->caption == title) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectStatic(HWND window, LPARAM param) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (_wcsicmp(name, L"Static") == 0)
    reinterpret_cast<std::vector<std::string>*>(param)->push_back(text::GetWindowTextUtf8(window));
  return TRUE;
}

}  // namespace

HWND FindDialog(const std::wstring& caption, DWORD timeoutMs) {
  DialogSearch search{caption};
  PumpUntil(
      [&] {
        EnumWindows(&MatchDialog, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      std::chrono::milliseconds(timeoutMs));
  return search.found;
}

// Matching by owner needs no caption, which suits system dialogs whose titles depend on the
// language. An owned dialog is itself a top-level window, so EnumWindows reaches it.
HWND DialogOwnedBy(HWND owner, DWORD timeoutMs) {
  struct Search {
    HWND owner;
    HWND found = nullptr;
  } search{owner};
  PumpUntil(
      [&] {
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
              auto* s = reinterpret_cast<Search*>(param);
              wchar_t name[16] = {};
              GetClassNameW(window, name, 16);
              if (std::wstring(name) == L"#32770" && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == s->owner) {
                s->found = window;
                return FALSE;
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      std::chrono::milliseconds(timeoutMs));
  return search.found;
}

std::vector<std::string> StaticTexts(HWND dialog) {
  std::vector<std::string> texts;
  // The dialog must not be null: EnumChildWindows would then go through the top-level windows
  // instead.
  EnumChildWindows(dialog, &CollectStatic, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

}  // namespace harlin::testing
