// soak_client.exe SERVER ITEMFILE SECONDS: an OPC client of SERVER (a ProgID, or a class ID in
// braces) subscribed to every item ID listed in ITEMFILE (UTF-8, one a line) for SECONDS, printing
// each data change as opccli does. A command line could not hold the ten thousand item IDs of a soak
// run; everything else is opccli's own client.
#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/scoped_com_init.h"
#include "platform/text/text_convert.h"
#include "tools/opccli/client_session.h"
#include "tools/opccli/command_line.h"
#include "tools/opccli/console_output.h"

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(argv[i]);
  LocalFree(argv);
  opccli::ConsoleOutput output;
  if (args.size() != 3) {
    output.ErrorLine("usage: soak_client SERVER ITEMFILE SECONDS");
    return 2;
  }
  opccli::ClientOptions options;
  options.progId = text::ToNarrow(args[0]);
  options.groupName = "soak";
  options.updateRateMs = 500;
  options.listenSeconds = _wtof(args[2].c_str());
  std::ifstream file{std::filesystem::path(args[1])};
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) options.items.push_back(line);
  }
  if (options.items.empty()) {
    output.ErrorLine("no items in " + text::ToNarrow(args[1]));
    return 2;
  }
  com::ScopedComInit com(COINIT_MULTITHREADED);
  if (!com.ok()) return 10;
  opccli::ClientSession session(options, output);
  return static_cast<int>(session.Run());
}
