// The plant simulator as a child process of a test: started with its standard output collected (it
// logs every client write there) and its standard input on a pipe (closing it stops the simulator
// cleanly, which sends its clients ShutdownRequest).
#pragma once

#include <windows.h>

#include <string>

#include "platform/testbed/child_process.h"

namespace plantsim::testing {

class PlantProcess {
 public:
  PlantProcess() = default;
  // Stops the simulator and waits for its end; ends it by force if it does not stop.
  ~PlantProcess();
  PlantProcess(const PlantProcess&) = delete;
  PlantProcess& operator=(const PlantProcess&) = delete;

  // PlantSimulator.exe of this build tree.
  static std::wstring Executable();

  // Starts the simulator, its tags changing every `rateMs`, and waits for its "READY" line.
  // `tags`: the lines of a tag file ("name;type;rw|ro;behaviour"); empty for the built-in tags.
  // `options`: further switches, e.g. another identity (" /progid:... /clsid:{...}").
  bool Start(unsigned rateMs = 100, const std::string& tags = {}, const std::wstring& options = {});
  // Runs the simulator once with `options` (e.g. "/RegServer /progid:..."); its exit code.
  static DWORD RunOnce(const std::wstring& options);
  // Closes its standard input: the simulator stops its server and ends.
  void Stop();
  // Ends the process at once, as a crash would.
  void Kill();
  bool WaitForExit(DWORD timeoutMs);
  bool WaitForOutput(const std::string& text, DWORD timeoutMs);
  std::string Output();

 private:
  testbed::ChildProcess process_;
  std::wstring tagFile_;
};

}  // namespace plantsim::testing
