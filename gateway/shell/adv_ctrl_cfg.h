// CAdvCtrlCfg: the uplink's view, shown in the upper left pane in run mode. It paints the uplink
// picture (bitmap 215) stretched over its whole area, runs the uplink's timers 2 (8 s), 4 (0.5 s),
// 6 (35 s) and 5 (2 s) from its first update until it goes, and carries the login (185), the
// export of the hash table (32856) and the complete exit (32834), which reach it through the
// command route even while another view is active. The work itself is the uplink's (CUplink).
//
// Threads: the user-interface thread.
#pragma once

#include "gateway/shell/app_document.h"
#include "gateway/uplink/uplink.h"
#include "platform/app/view.h"

namespace shell {

class CAdvCtrlCfg : public app::View {
 public:
  // The uplink outlives the view.
  CAdvCtrlCfg(CKAppDocument& document, uplink::CUplink& uplink);

  // Command 32834: mark the document as quitting, hide the main window, give it 200 ms, close the
  // link to the data centre, take the tray icon away and close the frame, which ends the program.
  void ExitCompletely();

 protected:
  void OnInitialUpdate() override;
  void OnTimer(UINT_PTR id) override;
  void OnDestroyed() override;

 private:
  void Paint();

  CKAppDocument& document_;
  uplink::CUplink& uplink_;
};

}  // namespace shell
