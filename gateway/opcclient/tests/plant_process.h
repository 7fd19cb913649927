// The plant simulator as a child process of a test: started with its standard output collected (it
// logs every client write there) and its standard input on a pipe (closing it stops the simulator
// cleanly, which sends its clients ShutdownRequest).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <windows.h>

namespace opcclient::testing {

inline constexpr char kPlantProgId[] = "Ferrow.PlantSimulator";
// {7A3C5E21-4B8D-4F6A-9E12-3D5B7C9A1F40}, the simulator's own class.
inline constexpr CLSID kPlantClsid = {0x7A3C5E21, 0x4B8D, 0x4F6A, {0x9E, 0x12, 0x3D, 0x5B, 0x7C, 0x9A, 0x1F, 0x40}};

class PlantProcess {
 public:
  PlantProcess() = default;
  ~PlantProcess();
  PlantProcess(const PlantProcess&) = delete;
  PlantProcess& operator=(const PlantProcess&) = delete;

  // Starts PlantSimulator.exe (built beside this test's folder) and waits for its "READY" line.
  // `tags`: the lines of a tag file ("name;type;rw|ro;behaviour"); empty for the built-in tags.
  // `options`: further switches, e.g. another identity (" /progid:... /clsid:{...}").
  bool Start(unsigned rateMs = 100, const std::string& tags = {}, const std::wstring& options = {});
  // Runs the simulator once with `options` (e.g. "/RegServer /progid:..."); its exit code.
  static DWORD RunOnce(const std::wstring& options);
  // Closes the standard input: the simulator stops its server and ends.
  void Stop();
  // Ends the process at once, as a crash would.
  void Kill();
  bool WaitForExit(DWORD timeoutMs);
  bool WaitForOutput(const std::string& text, DWORD timeoutMs);
  std::string Output();

 private:
  void Collect(HANDLE pipe);

  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;  // guards output_
  std::condition_variable arrived_;
  std::string output_;
  std::wstring tagFile_;
};

}  // namespace opcclient::testing
