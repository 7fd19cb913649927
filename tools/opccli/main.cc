// opccli.exe: a command-line OPC DA 2.0 client (see command_line.cc for its options).
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/scoped_com_init.h"
#include "platform/text/text_convert.h"
#include "tools/opccli/client_session.h"
#include "tools/opccli/command_line.h"
#include "tools/opccli/console_output.h"

namespace {

// Set only around Run; atomic because the console handler reads it on another thread.
std::atomic<opccli::ClientSession*> g_session{nullptr};

// The system calls this on a thread of its own. FALSE passes the event to the next handler, and
// the default one ends the process.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (opccli::ClientSession* session = g_session.load()) {
    session->RequestStop();
    return TRUE;  // the session ends its steps and disconnects cleanly
  }
  return FALSE;
}

std::vector<std::string> Arguments() {
  int count = 0;
  // Taken from the UTF-16 command line, so item IDs outside the ANSI code page survive.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // Starts at 1 to skip the program name; if the split failed, argv is null and the list stays
  // empty.
  for (int i = 1; argv && i < count; ++i) args.push_back(text::ToNarrow(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace

int main() {
  opccli::ConsoleOutput output;
  opccli::ClientOptions options;
  std::string error;
  if (!opccli::ParseCommandLine(Arguments(), &options, &error)) {
    output.ErrorLine(error + " (opccli --help shows the options)");
    return static_cast<int>(opccli::ExitCode::kUsage);
  }
  if (options.help) {
    output.Line(opccli::UsageText());
    return 0;
  }
  // Declared before the session, so the session is destroyed while COM is still entered.
  com::ScopedComInit com(COINIT_MULTITHREADED);
  if (!com.ok()) {
    output.ErrorLine("cannot enter COM");
    return static_cast<int>(opccli::ExitCode::kCannotConnect);
  }
  opccli::ClientSession session(options, output);
  g_session = &session;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  const opccli::ExitCode result = session.Run();
  g_session = nullptr;
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  return static_cast<int>(result);
}
