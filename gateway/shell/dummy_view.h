// CDummyView: the empty view of the upper right pane in run mode.
//
// Threads: the user-interface thread.
#pragma once

#include "platform/app/view.h"

namespace shell {

class CDummyView : public app::View {};

}  // namespace shell
