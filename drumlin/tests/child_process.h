// A program started by a test: its standard input is a pipe the test holds (closing it asks the
// plant simulator to stop), its standard output is read line by line on a thread of its own.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text_convert.h"

namespace drumlin_test {

// A path of the build tree (Unix form, from CMake) as Wine's Z: drive sees it.
inline std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring path = L"Z:" + text::ToWide(unixPath);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(5000); }

  bool Start(const std::wstring& exe, const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&in_read, &input_, &inherit, 0)) return false;
    if (!CreatePipe(&output_, &out_write, &inherit, 0)) return false;
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    PROCESS_INFORMATION info = {};
    const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (!started) return false;
    process_ = info.hProcess;
    CloseHandle(info.hThread);
    reader_ = std::thread([this] { ReadLines(); });
    return true;
  }

  // Waits for a line that `match` accepts; true when one came.
  bool WaitForLine(const std::function<bool(const std::string&)>& match, DWORD timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const std::string& line : lines_) {
        if (match(line)) return true;
      }
      return false;
    });
  }
  bool WaitForLineStartingWith(const std::string& prefix, DWORD timeoutMs = 20000) {
    return WaitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeoutMs);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Closes its standard input and waits for the end; ends it by force after the timeout.
  // The exit code, or -1.
  int Stop(DWORD timeoutMs = 20000) {
    if (input_) {
      CloseHandle(input_);
      input_ = nullptr;
    }
    int code = -1;
    if (process_) {
      if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
      WaitForSingleObject(process_, INFINITE);
      DWORD exit = 0;
      if (GetExitCodeProcess(process_, &exit)) code = static_cast<int>(exit);
      CloseHandle(process_);
      process_ = nullptr;
      exit_code_ = code;
    }
    if (reader_.joinable()) reader_.join();
    if (output_) {
      CloseHandle(output_);
      output_ = nullptr;
    }
    return exit_code_;
  }

  bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

 private:
  void ReadLines() {
    std::string pending;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(output_, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      pending.append(buffer, read);
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, end + 1);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        arrived_.notify_all();
      }
    }
  }

  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;   // our end of its standard input
  HANDLE output_ = nullptr;  // our end of its standard output
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  int exit_code_ = -1;
};

}  // namespace drumlin_test
