#include "tools/datacentre/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace datacentre {

void Log(std::string_view line) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // One fprintf per line on a line-buffered stdout (see main), so lines stay whole even if the
  // stream is shared with another writer.
  std::fprintf(stdout, "%s.%03d %.*s\n", stamp, static_cast<int>(millis), static_cast<int>(line.size()),
               line.data());
}

}  // namespace datacentre
