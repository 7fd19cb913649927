// The plant simulator's command line.
#pragma once

#include <string>

namespace plantsim {

struct Options {
  bool registerServer = false;    // /RegServer
  bool unregisterServer = false;  // /UnregServer
  bool embedding = false;         // -Embedding: started by COM for a client
  unsigned long rateMs = 1000;    // /rate:MS, time between two ticks (10 .. 3600000)
  unsigned long timeLimitS = 0;   // /time:S, 0 = no limit
  unsigned long idleMs = 5000;    // /idle:MS, with -Embedding: the end after so long without a client
  std::wstring tagFile;           // /tags:FILE
  std::wstring progId;            // /progid:NAME, another identity than the simulator's own
  std::wstring clsid;             // /clsid:{GUID}, with /progid
  bool help = false;
};

// Parses the arguments (without the program name). Switches start with '/' or '-' and are
// case-insensitive. False with `error` set for an unknown switch or a bad number.
bool ParseOptions(int argc, wchar_t** argv, Options* options, std::wstring* error);

extern const char kUsage[];

}  // namespace plantsim
