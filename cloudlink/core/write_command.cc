/*
 * Takes a write command apart from front to back: the server name up to the first "~", then the
 * records between "^" marks. Malformed input is not reported as an error. "OPC_Sim_1~1,20^2,a,b"
 * gives the server "OPC.Sim.1" with {1, "20"} and {2, "a,b"}.
 */
#include "cloudlink/core/write_command.h"

#include <algorithm>
#include <climits>

namespace cloudlink {

namespace {

int ReadLeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The cap is one above INT_MAX so that "-2147483648" stays exact, while a long run of digits
    // cannot overflow; "99999999999" ends as 2147483647 after the clamp.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

WriteCommand ParseWriteCommand(std::string_view body) {
  WriteCommand command;
  const std::size_t tilde = body.find('~');
  command.serverName.assign(body.substr(0, tilde));
  std::replace(command.serverName.begin(), command.serverName.end(), '_', '.');
  if (tilde == std::string_view::npos) return command;
  std::string_view records = body.substr(tilde + 1);
  for (;;) {
    const std::size_t caret = records.find('^');
    const std::string_view record = records.substr(0, caret);
    // Only the first comma separates, so a value may hold commas itself.
    const std::size_t comma = record.find(',');
    if (comma != std::string_view::npos)
      command.records.push_back({ReadLeadingInt(record.substr(0, comma)), std::string(record.substr(comma + 1))});
    if (caret == std::string_view::npos) break;
    records.remove_prefix(caret + 1);
  }
  return command;
}

}  // namespace cloudlink
