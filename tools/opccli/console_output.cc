/*
 * Ends each message with a newline and sends it to one of two handles under a single mutex, so
 * standard output and error lines also keep apart when both show in one console.
 */
#include "tools/opccli/console_output.h"

#include "platform/text/text_convert.h"

namespace opccli {

ConsoleOutput::ConsoleOutput()
    : out_(GetStdHandle(STD_OUTPUT_HANDLE)), error_(GetStdHandle(STD_ERROR_HANDLE)) {}

void ConsoleOutput::Line(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(out_, std::string(utf8) + "\n");
}

void ConsoleOutput::ErrorLine(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(error_, "opccli: " + std::string(utf8) + "\n");
}

// Callers hold mutex_, because one line may take several WriteFile calls.
void ConsoleOutput::Write(HANDLE handle, std::string_view utf8) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, which is how a redirected stream is told
  // apart.
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = text::ToWide(utf8);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  size_t done = 0;
  while (done < utf8.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, utf8.data() + done, static_cast<DWORD>(utf8.size() - done), &written, nullptr) ||
        written == 0)
      return;  // the reader went away; nothing useful to do with the text
    done += written;
  }
}

}  // namespace opccli
