#include "gateway/shell/startup.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "gateway/opcclient/callback_pins.h"
#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/shell/app_document.h"
#include "gateway/shell/hang_watchdog.h"
#include "gateway/shell/main_window.h"
#include "gateway/shell/resource.h"
#include "gateway/uplink/login_settings.h"
#include "gateway/uplink/uplink.h"
#include "platform/app/dialogs.h"
#include "platform/app/job_pump.h"
#include "platform/text/text_convert.h"
#include "platform/win/scoped_handle.h"

namespace shell {

using opcclient::LoadResourceText;

namespace {

// A gateway already runs: its window comes forward in its normal size and place.
bool BringRunningGatewayForward() {
  HWND running = FindWindowW(kMainWindowClass, nullptr);
  if (!running) return false;
  ShowWindow(running, SW_SHOWNORMAL);
  SetForegroundWindow(running);
  return true;
}

std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!list) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
  LocalFree(list);
  return arguments;
}

class SocketsInUse {
 public:
  SocketsInUse() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketsInUse() {
    if (started_) WSACleanup();
  }
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

class ComApartment {
 public:
  ComApartment() : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComApartment() {
    if (entered_) CoUninitialize();
  }
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

}  // namespace

CKApp::CKApp() {
  for (UINT id = IDS_COMPANY_KEY; id <= IDS_COMPANY_NAME; ++id) productTexts_.push_back(LoadResourceText(id));
}

opcclient::WorkerJobQueue::Pump ProgramPump() {
  return [](const std::function<void()>& work) { app::RunJobWhileDispatching(work); };
}

std::unique_ptr<app::SingleDocTemplate> MakeDocumentTemplate(CKApp& application,
                                                             opcclient::WorkerJobQueue::Pump pump,
                                                             bool quitOnDestroy) {
  return std::make_unique<app::SingleDocTemplate>(
      [pump] { return std::make_unique<CKAppDocument>(pump); },
      [&application, quitOnDestroy](app::Document& document) -> std::unique_ptr<app::FrameWindow> {
        auto frame = std::make_unique<CKMainWnd>(static_cast<CKAppDocument&>(document), application,
                                                 application.regionalTexts);
        if (!frame->Build()) return nullptr;
        frame->SetQuitOnDestroy(quitOnDestroy);
        return frame;
      });
}

void ConfigureFileCommands(app::Application& application) {
  application.UseRecentFiles(4);
  application.SetOpenDialog({{"Project Files (*.upt)|*.upt|All files (*.*)|*.*|", "utp", {}, {}}, "Paths", "Open File"});
}

int RunFerrow() {
  // A restart after a hang first waits for the hung instance to end.
  std::vector<std::wstring> arguments = CommandLineArguments();
  const std::string restartReason = TakeRestartArguments(arguments);
  if (BringRunningGatewayForward()) return 0;
  // A gateway that is starting holds the mutex before it has a window: this start ends silently.
  win::ScopedHandle instanceMutex(CreateMutexW(nullptr, TRUE, kInstanceMutex));
  if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;

  SocketsInUse sockets;
  if (!sockets.started()) {
    app::ShowMessageBox(nullptr, LoadResourceText(IDS_SOCKETS_FAILED), "Ferrow", MB_OK | MB_ICONERROR);
    return 1;
  }

  CKApp application;
  application.UseRegistrySettings(application.ProductText(1), application.ProductText(2));
  ConfigureFileCommands(application);

  ComApartment com;
  if (!com.entered()) return 1;
  application.comEntered = true;
  opcclient::CKCallbackPins callbackPins;  // let go before the apartment is left
  callbackPins.Pin();

  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  // The event log's date and time texts follow the regional settings; a change repaints the window.
  application.regionalTexts.Reload();
  opcclient::views::CKRegionalSettingsWatcher watcher(application.regionalTexts);

  application.SetDocumentTemplate(MakeDocumentTemplate(application, ProgramPump()));
  if (!application.ProcessCommandLine(arguments)) return 1;

  auto* frame = static_cast<CKMainWnd*>(application.mainWindow());
  if (!restartReason.empty()) opcclient::LogEvent(IDS_RESTARTED_AFTER_HANG, restartReason.c_str());
  auto* document = static_cast<CKAppDocument*>(frame->document());
  watcher.SetMainWindow(frame->hwnd());
  frame->ShowFirstTime(application.settings());
  SetWindowTextW(frame->hwnd(), text::ToWide(LoadResourceText(IDS_MAIN_TITLE)).c_str());
  // The login settings file beside the program, with the default credentials when it is new.
  uplink::CLoginSettings(uplink::ExecutableDirectory()).CreateIfMissing();

  // A gateway that hangs in a call that never returns starts again by itself.
  std::optional<CHangWatchdog> watchdog;
  watchdog.emplace(
      frame->hwnd(), [document] { return document->project().JobRunningForMs(); },
      ReadHangSeconds(uplink::ExecutableDirectory()) * 1000, [](const std::string& reason) { RestartAfterHang(reason); });

  const int code = application.Run();
  watchdog.reset();
  // The template (frame, then document with its project) goes before COM and the sockets.
  application.SetDocumentTemplate(nullptr);
  return code;
}

}  // namespace shell
