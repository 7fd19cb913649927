// A program started by a test: its standard output (and error) collected as they come, its
// standard input a pipe the test holds (closing it asks our servers to stop), and its end awaited
// with a bound. Every test that starts a program starts it through this.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

// A path of the build tree (Unix form, as CMake gives it) as Wine's Z: drive sees it.
std::wstring WindowsPath(const std::string& unixPath);
// The folder of the running program, without a trailing backslash.
std::wstring ProgramDirectory();
// One argument quoted as CommandLineToArgvW reads it back.
std::wstring QuoteArgument(const std::wstring& argument);

// How a child's standard handles are connected.
struct ChildOptions {
  // False: standard input is NUL, so the program sees its end at once.
  bool pipedInput = true;
  // True: standard error is collected apart (Errors()); otherwise it is mixed into the output.
  bool separateErrors = false;
};

class ChildProcess {
 public:
  using Options = ChildOptions;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Stops the program (Stop with a short bound) if it still runs.
  ~ChildProcess();

  // `arguments`: the rest of the command line, as it stands.
  bool Start(const std::wstring& exe, const std::wstring& arguments, Options options);
  bool Start(const std::wstring& exe, const std::wstring& arguments) { return Start(exe, arguments, Options{}); }
  // Each of `arguments` (UTF-8) quoted.
  bool Start(const std::wstring& exe, const std::vector<std::string>& arguments, Options options = {});

  // Runs a program to its end with no input; its exit code, or -1 when it did not start or end in
  // time (it is then ended by force).
  static int Run(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs = 30000);

  // Waits until the output holds `text`; true when it came.
  bool WaitForOutput(const std::string& text, DWORD timeoutMs = 20000);
  // Waits for a whole output line that `match` accepts; true when one came.
  bool WaitForLine(const std::function<bool(const std::string&)>& match, DWORD timeoutMs = 20000);
  bool WaitForLineStartingWith(const std::string& prefix, DWORD timeoutMs = 20000);

  std::string Output();
  std::string Errors();
  // The whole lines of the output so far, without their line ends.
  std::vector<std::string> Lines();

  // Closes its standard input.
  void CloseInput();
  // Waits for the end of the program and of its output; false when it still runs after the bound.
  bool WaitForExit(DWORD timeoutMs);
  // Closes the input and waits for the end; ends it by force after the bound. The exit code, or -1.
  int Stop(DWORD timeoutMs = 20000);
  // Ends it at once, as a crash would (exit code 99), and waits for the end.
  void Kill();

  bool Started() const { return process_ != nullptr; }
  bool Running() const;
  // The exit code once it ended; -1 before.
  int ExitCode() const { return exitCode_; }

 private:
  void Collect(HANDLE pipe, std::string* into);
  void JoinReaders();

  // The test's thread owns everything here but the collected text, which the reader threads (one
  // per pipe) append to under mutex_.
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;  // our end of its standard input
  std::vector<std::thread> readers_;
  int exitCode_ = -1;
  bool ended_ = false;  // it ran and ended: exitCode_ holds its code

  std::mutex mutex_;  // guards output_ and errors_; the readers append, the test reads
  std::condition_variable arrived_;
  std::string output_;
  std::string errors_;
};

}  // namespace testbed
