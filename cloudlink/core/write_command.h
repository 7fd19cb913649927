// The data centre's write command to the gateway (message kind "8"): a server name with "." written
// as "_", "~", then records "number,value" separated by "^".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cloudlink {

struct WriteRecord {
  int itemNumber = 0;
  std::string valueText;
};

struct WriteCommand {
  std::string serverName;  // with "_" turned back into "."
  std::vector<WriteRecord> records;
};

// Records without "," carry no value and are left out; numbers are read like atoi (leading
// blanks, sign, digits; 0 when there are none), clamped to the int range.
WriteCommand ParseWriteCommand(std::string_view body);

}  // namespace cloudlink
