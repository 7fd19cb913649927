// IKDocumentHost: what the document needs from the main window. The shell implements it; tests
// use a recording stand-in with a real hidden message window.
#pragma once

#include <string_view>

#include <windows.h>

namespace opcclient {

// Posted to the main window by a server record whose server asked its clients to shut down.
// wParam: 0; lParam: the server record's handle (CKServer::Handle()). The main window hands it to
// CKDocument::OnServerShutdownMessage, which disconnects the record on the user-interface thread.
inline constexpr UINT kServerShutdownMessage = WM_USER + 4;  // 1028

// Update hints from the document to its views. The record argument of UpdateAllViews is the
// record named in the comment (or null).
enum UpdateHint : unsigned {
  kHintServerAdded = 1000,       // CKServer*
  kHintServerDeleted = 1001,     // CKServer*
  kHintServerSelected = 1002,    // CKServer*
  kHintGroupAdded = 1020,        // CKGroup*
  kHintGroupDeleted = 1021,      // CKGroup*
  kHintGroupSelected = 1022,     // CKGroup* or null
  kHintServerPasted = 1023,      // CKServer*
  kHintItemsAdded = 1040,        // CKItem** ended by a null entry
  kHintRepaintItems = 1042,      // null
  kHintProjectLoaded = 1060,     // CKServer*: the first server of the list
  kHintProjectUnloading = 1061,  // null
  kHintRepaintTree = 1062,       // null
  kHintRepaintItemList = 1063,   // null
  kHintSelectEachServer = 1081,  // null
  kHintServerNotAlive = 2239,    // CKServer*
};

class IKDocumentHost {
 public:
  // The main window, or null while there is none. Records post kServerShutdownMessage to it from
  // COM threads.
  virtual HWND MainWindow() = 0;
  // Pane 0 of the status bar ("Connecting", "Ready", ...). User-interface thread.
  virtual void SetStatusText(std::string_view text) = 0;
  // Changes the running total of item records shown as "Item Count: %d". Called on the
  // user-interface thread, and on the document's worker thread while the user-interface thread
  // only dispatches messages.
  virtual void AddItemCount(int delta) = 0;
  // Sends an update hint to every view. User-interface thread.
  virtual void UpdateAllViews(unsigned hint, void* record) = 0;

 protected:
  ~IKDocumentHost() = default;
};

}  // namespace opcclient
