// A small main window for the views' tests: a frame with the edit and view menus of menu 101, the
// group tree and the item list side by side above the event log, over a real CKDocument. It is the
// document's host as the program's main window is: hints reach the views typed, events reach the
// event log, Tab moves the focus. Tests drive it through window messages and read the controls back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/views/regional_texts.h"
#include "gateway/opcclient/views/view_context.h"
#include "platform/app/document.h"
#include "platform/app/frame_window.h"
#include "platform/app/settings_store.h"
#include "platform/app/splitter.h"

namespace opcclient::views {
class CKEventView;
class CKGroupView;
class CKItemView;
}

namespace opcclient::views::testing {

// Stands in for the property sheets and dialogs: records which one would open, for what.
class RecordingDialogs : public IKProjectDialogs {
 public:
  void NewServer(HWND) override { calls.push_back("new server"); }
  void NewGroup(HWND, CKServer& server) override;
  void NewItems(HWND, CKGroup& group) override;
  void ServerProperties(HWND, CKServer& server) override;
  void GroupProperties(HWND, CKGroup& group) override;
  void ItemProperties(HWND, std::span<CKItem* const> items) override;
  std::vector<std::string> calls;
};

class ViewTestHost : public app::FrameWindow, public IKDocumentHost {
 public:
  ViewTestHost();
  ~ViewTestHost() override;

  // Makes and shows the window with its views; false on failure.
  bool Build();

  HWND MainWindow() override { return hwnd(); }
  void SetStatusText(std::string_view text) override { SetPaneText(0, text); }
  void AddItemCount(int) override {}
  void UpdateAllViews(unsigned hint, void* record) override;

  // Dispatches this thread's messages (the frame's keys first) until `done` or the deadline.
  bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);
  // Sends a menu command to the frame, as the menu does.
  void Command(UINT id) { SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(id, 0), 0); }
  using app::Window::OnUserMessage;

  bool configurationMode = false;
  CKRegionalTexts regionalTexts;
  RecordingDialogs dialogs;
  std::wstring settingsPath;
  std::unique_ptr<app::SettingsStore> settings;
  app::Document document;
  CKDocument model;
  CKEventView* eventView = nullptr;
  CKGroupView* groupView = nullptr;
  CKItemView* itemView = nullptr;
  // The views in the order Tab visits them.
  std::vector<app::View*> views;

 private:
  std::unique_ptr<app::Splitter> outer_;
  std::unique_ptr<app::Splitter> upper_;
  std::unique_ptr<CKGroupView> groupView_;
  std::unique_ptr<CKItemView> itemView_;
  std::unique_ptr<CKEventView> eventView_;
};

// Row and column texts of a report list, read through the list's own messages.
int ListRows(HWND list);
std::wstring ListText(HWND list, int row, int column, int space = 260);

// The entries of the context menu that `message` (posted to `window`) opens, as "text" with "-"
// for a separator and a leading "!" for a disabled entry; the menu is closed again unchosen.
// Pumps `host` while the menu is up.
std::vector<std::wstring> ContextMenuEntries(ViewTestHost& host, HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam);

}  // namespace opcclient::views::testing
