// The command line of opccli: what to do with which OPC server.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace opccli {

struct ClientOptions {
  enum class Browse { kNone, kTree, kFlat };

  std::string progId;  // or a class ID in braces
  std::string node;    // empty: this machine
  bool status = false;
  Browse browse = Browse::kNone;
  std::vector<std::string> items;
  std::string groupName = "opccli";
  DWORD updateRateMs = 1000;
  bool read = false;
  bool readFromCache = false;
  std::vector<std::pair<std::string, std::string>> writes;  // item ID, value text
  bool syncWrite = false;
  double listenSeconds = 0;  // how long data changes are printed
  bool help = false;

  // The group's items in order: the subscribed items, then items that are only written.
  std::vector<std::string> GroupItems() const;
};

// Fills `options` from the arguments (without the program name), all UTF-8. On a usage error
// returns false with the reason in `error`.
bool ParseCommandLine(const std::vector<std::string>& args, ClientOptions* options, std::string* error);

// The --help text.
std::string UsageText();

}  // namespace opccli
