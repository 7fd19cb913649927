// `configuration mode`: the process-wide switch of the tool bar's "配置" (on) and "运行" (off)
// buttons. Off at start. The project commands of the views are available only while it is on, and
// the uplink pauses all its timer work while it is on.
//
// Threads: set on the user-interface thread; read from any thread.
#pragma once

namespace shell {

bool IsConfigurationMode();
void SetConfigurationMode(bool on);

}  // namespace shell
