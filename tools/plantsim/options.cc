/*
 * Turns the simulator's command line into an Options structure and holds the usage text.
 * ParseOptions walks the arguments once, splits each into a switch name and a value, and writes
 * straight into the caller's Options. Numbers go through ParseNumber, which checks digits and
 * range together. The first bad argument ends the walk, and what earlier switches set stays set,
 * so the result counts only after a true return.
 */
#include "tools/plantsim/options.h"

#include <objbase.h>

#include <cwctype>

namespace plantsim {
namespace {

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool ParseNumber(const std::wstring& text, unsigned long low, unsigned long high, unsigned long* out) {
  // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so the sum below cannot
  // overflow. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  unsigned long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned long>(c - L'0');
  }
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

// The ranges and defaults in this text repeat the limits in ParseOptions and the initialisers in
// Options; change them together.
const char kUsage[] =
    "PlantSimulator: a simulated plant published as OPC DA 2.0 server \"Ferrow.PlantSimulator\".\n"
    "  /RegServer     register the server class (this executable) and exit\n"
    "  /UnregServer   remove the registration and exit\n"
    "  /rate:MS       milliseconds between two value changes (10..3600000, default 1000)\n"
    "  /time:S        stop after S seconds (default: run until stopped)\n"
    "  /idle:MS       started by COM (-Embedding): end after MS milliseconds in which no client\n"
    "                 held any object of the server (100..3600000, default 5000)\n"
    "  /tags:FILE     tag list, lines of name;R8|R4|I4|I2|BOOL|BSTR;rw|ro;"
    "sine|ramp|counter|toggle|text|fixed|none\n"
    "  /progid:NAME /clsid:{GUID}   serve (and register) under another identity, for tests that\n"
    "                 must not disturb the simulator's own class\n"
    "Stops on Ctrl+C, on a key in its console, when its standard input (a pipe) closes, or at\n"
    "the time limit. Every value a client writes is printed as one line: WRITE <item> = <value>.\n";

bool ParseOptions(int argc, wchar_t** argv, Options* options, std::wstring* error) {
  for (int i = 0; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg.size() < 2 || (arg[0] != L'/' && arg[0] != L'-')) {
      *error = L"unexpected argument: " + arg;
      return false;
    }
    const std::wstring body = arg.substr(1);
    // Only the first colon splits, so /tags:C:\plant.txt keeps its drive colon in the value.
    const size_t colon = body.find(L':');
    // The name alone is lower-cased; the value keeps its case.
    const std::wstring name = Lower(body.substr(0, colon));
    const std::wstring value = colon == std::wstring::npos ? std::wstring() : body.substr(colon + 1);
    if (name == L"regserver") {
      options->registerServer = true;
    } else if (name == L"unregserver") {
      options->unregisterServer = true;
    } else if (name == L"embedding") {
      options->embedding = true;
    } else if (name == L"rate") {
      if (!ParseNumber(value, 10, 3600000, &options->rateMs)) {
        *error = L"bad /rate: " + value;
        return false;
      }
    } else if (name == L"time") {
      // Zero is in range here because it means no limit; the upper bound is 365 days in seconds.
      if (!ParseNumber(value, 0, 86400 * 365, &options->timeLimitS)) {
        *error = L"bad /time: " + value;
        return false;
      }
    } else if (name == L"idle") {
      if (!ParseNumber(value, 100, 3600000, &options->idleMs)) {
        *error = L"bad /idle: " + value;
        return false;
      }
    } else if (name == L"progid") {
      options->progId = value;
    } else if (name == L"clsid") {
      CLSID parsed;
      if (FAILED(CLSIDFromString(value.c_str(), &parsed))) {
        *error = L"bad /clsid: " + value;
        return false;
      }
      options->clsid = value;
    } else if (name == L"tags") {
      if (value.empty()) {
        *error = L"/tags needs a file";
        return false;
      }
      options->tagFile = value;
    } else if (name == L"help" || name == L"?") {
      // Parsing goes on after this, so a bad switch later on the line still makes the call fail.
      options->help = true;
    } else {
      *error = L"unknown switch: " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace plantsim
