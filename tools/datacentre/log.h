// The data centre's log: one line per event on standard output (the journal's, under systemd), with
// the local time to the millisecond. Any thread.
#pragma once

#include <string_view>

namespace datacentre {

void Log(std::string_view line);

}  // namespace datacentre
