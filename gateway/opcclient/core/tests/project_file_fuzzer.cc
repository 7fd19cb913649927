// Feeds arbitrary bytes to the project file reader. Whatever it accepts must survive a write and
// two reads unchanged (each read reverses servers and groups, so two reads restore the order).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gateway/opcclient/core/project_file.h"

using namespace opcclient::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ProjectReadResult result = ReadProjectFile(std::span(data, size));
  if (result.offset > size) std::abort();
  if (!result.ok()) return 0;
  const std::vector<uint8_t> written = WriteProjectFile(result.project);
  const ProjectReadResult once = ReadProjectFile(written);
  if (!once.ok() || once.offset != written.size()) std::abort();
  const ProjectReadResult twice = ReadProjectFile(WriteProjectFile(once.project));
  if (!twice.ok() || WriteProjectFile(twice.project) != written) std::abort();
  return 0;
}
