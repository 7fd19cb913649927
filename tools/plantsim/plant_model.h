// CPlantModel: the simulated plant's tags and how each one moves on every tick.
//
// A tag list comes from the built-in set or from a file of lines
//   name;type;access;behaviour
// type R8, R4, I4, I2, BOOL or BSTR; access rw or ro; behaviour sine, ramp, counter, toggle, text,
// fixed (one value at start) or none (never pushed: it holds what clients write). Lines starting
// with '#' and empty lines are skipped. The file is UTF-8.
#pragma once

#include <string>
#include <vector>

#include <windows.h>
#include <oaidl.h>

namespace plantsim {

enum class Behaviour { kSine, kRamp, kCounter, kToggle, kText, kFixed, kNone };

struct SimTag {
  std::string name;  // UTF-8 item ID
  VARTYPE type = VT_R8;
  bool readOnly = false;
  Behaviour behaviour = Behaviour::kNone;
};

class CPlantModel {
 public:
  static std::vector<SimTag> BuiltInTags();
  // Parses a tag file; on a bad line returns false with `error` naming the line.
  static bool ParseTagFile(const std::string& content, std::vector<SimTag>* tags, std::string* error);

  explicit CPlantModel(std::vector<SimTag> tags) : tags_(std::move(tags)) {}

  const std::vector<SimTag>& tags() const { return tags_; }
  // The value of tag `index` at tick `tick` (0 is the start); VT_EMPTY when the tag is not
  // pushed at that tick (kNone always, kFixed after tick 0).
  VARIANT ValueAt(size_t index, unsigned long tick) const;

 private:
  std::vector<SimTag> tags_;
};

}  // namespace plantsim
