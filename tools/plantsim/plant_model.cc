/*
 * Supplies the simulated plant's tags and computes their values. The tags come from a built-in
 * table or from ParseTagFile, and the model keeps them in order, because a tag's index enters its
 * sine and fixed values. ValueAt keeps no state between calls: the same index and tick give the
 * same value, so ticks may be asked for in any order.
 */
#include "tools/plantsim/plant_model.h"

#include <cmath>
#include <map>
#include <sstream>

#include <oleauto.h>

#include "platform/text/text_convert.h"

namespace plantsim {
namespace {

// An empty part after a last separator is dropped: "A;R8;rw;" gives three parts, not four.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// Carriage returns count as blanks, so files with CRLF line ends parse like those with LF.
std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

// Reordering these entries changes values: SerialNumber, at index 9, reads 10 because of its
// position.
std::vector<SimTag> CPlantModel::BuiltInTags() {
  return {
      {"Plant\\Line1\\Temperature", VT_R8, false, Behaviour::kSine},
      {"Plant\\Line1\\Pressure", VT_R4, false, Behaviour::kRamp},
      {"Plant\\Line1\\Counter", VT_I4, false, Behaviour::kCounter},
      {"Plant\\Line1\\Running", VT_BOOL, false, Behaviour::kToggle},
      {"Plant\\Line1\\Status", VT_BSTR, false, Behaviour::kText},
      {"Plant\\Line1\\Setpoint", VT_R8, false, Behaviour::kNone},
      {"Plant\\Line2\\Level", VT_I2, false, Behaviour::kRamp},
      {"Plant\\Line2\\Mode", VT_BSTR, false, Behaviour::kNone},
      {"Plant\\Info\\Version", VT_BSTR, true, Behaviour::kFixed},
      {"Plant\\Info\\SerialNumber", VT_I4, true, Behaviour::kFixed},
      {"Plant\\\xE8\xBD\xA6\xE9\x97\xB4\\\xE6\xB8\xA9\xE5\xBA\xA6", VT_R8, false, Behaviour::kSine},  // 车间\温度
      {"Uptime", VT_I4, true, Behaviour::kCounter},
  };
}

// Collects into a local list and moves it out only at the end, so a failed parse leaves the
// caller's tags untouched.
bool CPlantModel::ParseTagFile(const std::string& content, std::vector<SimTag>* tags, std::string* error) {
  static const std::map<std::string, VARTYPE> types = {
      {"R8", VT_R8}, {"R4", VT_R4}, {"I4", VT_I4}, {"I2", VT_I2}, {"BOOL", VT_BOOL}, {"BSTR", VT_BSTR}};
  static const std::map<std::string, Behaviour> behaviours = {
      {"sine", Behaviour::kSine},     {"ramp", Behaviour::kRamp},   {"counter", Behaviour::kCounter},
      {"toggle", Behaviour::kToggle}, {"text", Behaviour::kText},   {"fixed", Behaviour::kFixed},
      {"none", Behaviour::kNone}};
  std::vector<SimTag> parsed;
  std::istringstream in(content);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Skipped lines are counted too, so the number in an error matches the line in an editor.
    ++number;
    line = Trim(line);
    // Must come before the '#' test, or a comment on the first line would start with the mark and
    // be taken for a tag.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = line.substr(3);  // UTF-8 mark
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> parts = Split(line, ';');
    // The size checks keep a short line from being indexed past its end; it gets end() and fails
    // the test below. Lookups are case-sensitive, so "r8" is refused.
    auto type = parts.size() == 4 ? types.find(Trim(parts[1])) : types.end();
    auto behaviour = parts.size() == 4 ? behaviours.find(Trim(parts[3])) : behaviours.end();
    const std::string access = parts.size() == 4 ? Trim(parts[2]) : std::string();
    if (parts.size() != 4 || Trim(parts[0]).empty() || type == types.end() || behaviour == behaviours.end() ||
        (access != "rw" && access != "ro")) {
      *error = "line " + std::to_string(number) + ": expected name;R8|R4|I4|I2|BOOL|BSTR;rw|ro;"
               "sine|ramp|counter|toggle|text|fixed|none";
      return false;
    }
    parsed.push_back(SimTag{Trim(parts[0]), type->second, access == "ro", behaviour->second});
  }
  if (parsed.empty()) {
    *error = "no tags";
    return false;
  }
  *tags = std::move(parsed);
  return true;
}

// The caller owns the result and must VariantClear it, since a BSTR tag allocates a string on each
// call. The index is not checked against the tag count.
VARIANT CPlantModel::ValueAt(size_t index, unsigned long tick) const {
  const SimTag& tag = tags_[index];
  VARIANT v;
  VariantInit(&v);
  double number = 0;
  switch (tag.behaviour) {
    case Behaviour::kNone:
      return v;
    case Behaviour::kFixed:
      if (tick != 0) return v;
      number = 1 + static_cast<double>(index);
      break;
    case Behaviour::kSine:
      // Swings between 25 and 75, one cycle in about 63 ticks; the index shifts the phase so that
      // sine tags differ from each other.
      number = 50.0 + 25.0 * std::sin(tick * 0.1 + static_cast<double>(index));
      break;
    case Behaviour::kRamp:
      number = static_cast<double>(tick % 100);
      break;
    case Behaviour::kCounter:
    case Behaviour::kText:
      number = static_cast<double>(tick);
      break;
    case Behaviour::kToggle:
      // Five ticks off, then five on: ticks 0 to 4 give 0, 5 to 9 give 1, and 10 gives 0 again.
      number = (tick / 5) % 2;
      break;
  }
  if (tag.type == VT_BSTR) {
    std::wstring text;
    if (tag.behaviour == Behaviour::kFixed) {
      text = L"Ferrow plant simulator 1.0";
    } else {
      // The fraction is cut off, so a sine of 50.0 reads "Running 50".
      text = L"Running " + std::to_wstring(static_cast<unsigned long>(number));
    }
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    return v;
  }
  if (tag.type == VT_BOOL) {
    v.vt = VT_BOOL;
    v.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
  }
  v.vt = VT_R8;
  v.dblVal = number;
  // Converts in place. A number the type cannot hold, such as a counter at 40000 for VT_I2, comes
  // back as VT_EMPTY, just like a tag that is not pushed.
  if (FAILED(VariantChangeType(&v, &v, 0, tag.type))) VariantClear(&v);
  return v;
}

}  // namespace plantsim
