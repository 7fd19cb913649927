// The data centre's log: one line per event on stderr, with the local time to the millisecond.
#pragma once

#include <string_view>

namespace datacentre {

void Log(std::string_view line);

}  // namespace datacentre
