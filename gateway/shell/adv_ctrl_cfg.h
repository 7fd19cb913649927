// CAdvCtrlCfg: the uplink's view, shown in the upper left pane in run mode. Here it paints the
// uplink picture (bitmap 215) stretched over its whole area and carries the complete exit
// (command 32834), which reaches it through the command route even while another view is active.
// The uplink's timers, its login command and its link handling join it with the uplink.
//
// Threads: the user-interface thread.
#pragma once

#include "gateway/shell/app_document.h"
#include "platform/app/view.h"

namespace shell {

class CAdvCtrlCfg : public app::View {
 public:
  explicit CAdvCtrlCfg(CKAppDocument& document);

  // Command 32834: mark the document as quitting, hide the main window, give it 200 ms, take the
  // tray icon away and close the frame, which ends the program.
  void ExitCompletely();

 private:
  void Paint();

  CKAppDocument& document_;
};

}  // namespace shell
