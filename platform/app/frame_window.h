// FrameWindow: a program's main window: menu, tool bar, status bar with panes, the client window
// between them (a splitter or a view), the active view, accelerators, and the command route.
//
// Command route: the frame, the active view, the document's other views (in the order they were
// made), the document, the application. The first that maps a command runs it; commands nobody
// maps are disabled, and a disabled command is not run from a key or a stale button either.
// Menus ask the route for enabling and check marks as they open; tool-bar buttons (child windows
// of the tool bar whose control identifier is their command) are updated when the program is idle.
//
// Threads: the user-interface thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app/command_target.h"
#include "platform/app/window.h"

namespace app {

class Application;
class Document;
class View;

struct StatusPane {
  int width;          // pixels; -1 takes what the fixed panes leave
  bool border = true;
};

class FrameWindow : public Window, public CommandTarget {
 public:
  FrameWindow();

  // Creates the top-level window (hidden) of `className` (registered with Window::RegisterClass);
  // the frame owns `menu` from here on.
  bool Create(const wchar_t* className, const std::wstring& title, HMENU menu,
              DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);

  void SetDocument(Document* document) { document_ = document; }
  Document* document() const { return document_; }
  void SetApplication(Application* application) { application_ = application; }
  // The frame of the program: destroying it ends the message loop.
  void SetQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }

  // Tool bar: a flat tool bar along the top.
  bool CreateToolBar();
  HWND toolBar() const { return toolBar_; }
  // Adds a separator `width` pixels wide and returns its rectangle in tool-bar coordinates, for a
  // control laid over it.
  RECT AddToolBarSeparator(int width);

  // Status bar with panes, left to right.
  bool CreateStatusBar(std::vector<StatusPane> panes);
  HWND statusBar() const { return statusBar_; }
  void SetPaneText(int pane, std::string_view text);
  std::string PaneText(int pane) const;
  void SetPaneWidth(int pane, int width);
  int PaneWidth(int pane) const;
  // Width a pane needs to show `text` whole in the status bar's font (edges and margins included).
  int StatusTextWidth(std::string_view text) const;

  // The window that fills the space between the bars.
  void SetClient(HWND client);
  HWND client() const { return client_; }
  void RecalcLayout();

  // The view that holds the focus, else the one set last.
  View* ActiveView() const;
  void SetActiveView(View* view);

  std::vector<CommandTarget*> CommandRoute() const;
  // Runs the command along the route when it is enabled; false when nobody ran it.
  bool RouteCommand(UINT id);
  CommandUi QueryCommandUi(UINT id) const;
  // Enables the tool bar's buttons by their commands (the idle update).
  void UpdateToolBarCommands();

  // Keys of the main window: a table made with CreateAcceleratorTable (`owned`: destroyed with
  // the frame) or loaded from the resources.
  void SetAccelerators(HACCEL accelerators, bool owned);
  bool TranslateAccelerators(MSG& message);

 protected:
  void OnDestroyed() override;

 private:
  void LayoutStatusPanes();
  void OnInitMenuPopup(HMENU menu);

  Document* document_ = nullptr;
  Application* application_ = nullptr;
  View* activeView_ = nullptr;
  HWND toolBar_ = nullptr;
  HWND statusBar_ = nullptr;
  HWND client_ = nullptr;
  std::vector<StatusPane> panes_;
  HACCEL accelerators_ = nullptr;
  bool acceleratorsOwned_ = false;
  bool quitOnDestroy_ = false;
};

}  // namespace app
