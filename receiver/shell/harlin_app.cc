/*
 * Carries the program from its command line to its exit code. RunHarlin first serves a
 * registration switch and ends, then gives way to a receiver already running, and only after that
 * prepares sockets, COM and the common controls. The template makes the document, whose
 * constructor starts the OPC server, and then the frame, which is refused if that start failed.
 * After the message loop the template goes first and the sockets last.
 */
#include "receiver/shell/harlin_app.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>

#include "drumlin/host/drumlin_library.h"
#include "platform/app/dialogs.h"
#include "platform/text/text_convert.h"
#include "platform/win/scoped_handle.h"
#include "receiver/shell/harlin_doc.h"
#include "receiver/shell/main_frame.h"
#include "receiver/shell/resource.h"
#include "receiver/tagstore/drumlin_binding.h"

namespace harlin {
namespace {

std::wstring ExecutablePath() {
  wchar_t path[MAX_PATH * 2] = {};
  GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return path;
}

// A receiver already runs: its window comes forward in its normal size and place.
bool BringRunningReceiverForward() {
  HWND running = FindWindowW(kMainWindowClass, nullptr);
  // A window hidden in the tray is found too, since FindWindowW does not ask for visibility.
  if (!running) return false;
  ShowWindow(running, SW_SHOWNORMAL);
  SetForegroundWindow(running);
  return true;
}

// The whole argument after the prefix must match: "-regserver" is accepted for "RegServer",
// "/RegServer2" is not. An empty argument fails on its terminator, so nothing past it is read.
bool IsSwitch(const wchar_t* argument, const wchar_t* name) {
  return (argument[0] == L'/' || argument[0] == L'-') && _wcsicmp(argument + 1, name) == 0;
}

}  // namespace

std::string LoadResourceText(unsigned id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW copies nothing and stores a pointer to the read-only
  // resource. That text need not end in a null, so the returned length has to bound the view.
  const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
  return length > 0 ? text::ToNarrow(std::wstring_view(text, static_cast<size_t>(length))) : std::string();
}

CHarlinApp::CHarlinApp() {
  const std::wstring exe = ExecutablePath();
  programFolder_ = exe.substr(0, exe.find_last_of(L'\\') + 1);
  const size_t dot = exe.find_last_of(L'.');
  // Only a dot in the file name starts an extension. In C:\v1.2\Harlin the last dot lies inside
  // the folder part, so the whole path is kept and .ini is appended.
  UseIniSettings((dot == std::wstring::npos || dot < programFolder_.size() ? exe : exe.substr(0, dot)) + L".ini");
}

// Both factories keep a reference to the application, so it must outlive the template.
std::unique_ptr<app::SingleDocTemplate> MakeDocumentTemplate(CHarlinApp& application, bool quitOnDestroy) {
  return std::make_unique<app::SingleDocTemplate>(
      [&application]() -> std::unique_ptr<app::Document> {
        return std::make_unique<CHarlinDoc>(application.programFolder());
      },
      [&application, quitOnDestroy](app::Document& document) -> std::unique_ptr<app::FrameWindow> {
        auto& harlinDoc = static_cast<CHarlinDoc&>(document);
        // The document constructor has already tried to start the server. A null frame is how this
        // factory reports the failure to the framework.
        if (!harlinDoc.startFailure().empty()) {
          app::ShowMessageBox(nullptr, harlinDoc.startFailure(), LoadResourceText(IDS_APP_TITLE), MB_OK | MB_ICONERROR);
          return nullptr;
        }
        auto frame = std::make_unique<CMainFrame>(harlinDoc, application);
        if (!frame->Build()) return nullptr;
        frame->SetQuitOnDestroy(quitOnDestroy);
        return frame;
      });
}

// Returns 0 on success, 1 when the server object reports an error, and 3 when the library or the
// object is not available. If both switches are given, registering wins.
std::optional<int> RunRegistration(int argc, wchar_t** argv) {
  bool registering = false, unregistering = false;
  for (int i = 1; i < argc; ++i) {
    registering |= IsSwitch(argv[i], L"RegServer");
    unregistering |= IsSwitch(argv[i], L"UnregServer");
  }
  if (!registering && !unregistering) return std::nullopt;
  drumlin_host::CDrumlinLibrary library;
  const char* error = nullptr;
  if (!library.Load(&error)) return 3;
  COPCServerObject* server = library.Create();
  if (!server) return 3;
  server->SetProgID(tagstore::kTavishIdentity.progId.c_str());
  server->SetCLSID(tagstore::kTavishIdentity.clsid);
  const int result = registering ? server->RegisterServer() : server->UnregisterServer();
  library.Destroy(server);
  return result == 0 ? 0 : 1;
}

int RunHarlin() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // This comes before the instance check, so the switches work while a receiver is running. A
  // command line that could not be split counts as having no switch.
  const std::optional<int> registration = argv ? RunRegistration(argc, argv) : std::nullopt;
  if (argv) LocalFree(argv);
  if (registration) return *registration;

  if (BringRunningReceiverForward()) return 0;
  // A receiver that is starting holds the mutex before it has a window: this start ends silently.
  win::ScopedHandle instanceMutex(CreateMutexW(nullptr, TRUE, kInstanceMutex));
  // CreateMutexW also succeeds when the mutex exists; only the last error tells the cases apart,
  // so no other call may come between. The handle is held until this function returns.
  if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;

  WSADATA sockets;
  if (WSAStartup(MAKEWORD(2, 2), &sockets) != 0) {
    app::ShowMessageBox(nullptr, LoadResourceText(IDS_SOCKETS_FAILED), "Pellow", MB_OK | MB_ICONERROR);
    return 1;
  }
  // The apartment is not left: Drumlin's threads use it until the process ends.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  CHarlinApp application;
  application.SetDocumentTemplate(MakeDocumentTemplate(application));
  // The receiver opens no file: "-Embedding" from COM and anything else start the same program.
  if (!application.ProcessCommandLine({})) return 1;

  auto* frame = static_cast<CMainFrame*>(application.mainWindow());
  SetWindowTextW(frame->hwnd(), text::ToWide(LoadResourceText(IDS_MAIN_TITLE)).c_str());
  frame->ShowFirstTime();
  // By now Build has attached the frame as the document's shell, so status texts and messages from
  // the login have a window to go to.
  static_cast<CHarlinDoc*>(application.documentTemplate()->document())->link().AutoLoginAtStart();

  const int code = application.Run();
  // Frame, then document (the OPC server stops and is unregistered) before the sockets go.
  application.SetDocumentTemplate(nullptr);
  WSACleanup();
  return code;
}

}  // namespace harlin
