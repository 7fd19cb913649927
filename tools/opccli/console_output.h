// ConsoleOutput: whole lines of UTF-8 text to standard output and standard error, from any thread.
//
// A console gets the text as UTF-16 (WriteConsoleW), so Chinese item IDs show right whatever the
// console code page; a pipe or file gets the UTF-8 bytes unchanged. Lines from different threads
// (data changes arrive on COM threads) never mix.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <windows.h>

namespace opccli {

class ConsoleOutput {
 public:
  ConsoleOutput();
  ConsoleOutput(HANDLE out, HANDLE error) : out_(out), error_(error) {}
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  void Line(std::string_view utf8);
  void ErrorLine(std::string_view utf8);

 private:
  void Write(HANDLE handle, std::string_view utf8);

  std::mutex mutex_;
  HANDLE out_;
  HANDLE error_;
};

}  // namespace opccli
