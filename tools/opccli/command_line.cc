/*
 * Turns the argument list into ClientOptions in one pass from left to right, then checks the
 * combinations and fills in the defaults that depend on what was given. A failure stops the parse
 * with false and a message in the caller's error string; a help option stops it with true, before
 * any combination is checked. GroupItems merges the items to watch with those to write, and both
 * the checks here and the session use that merged list.
 */
#include "tools/opccli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace opccli {
namespace {

// Seven days, the 604800 quoted in the --seconds message. In milliseconds it still fits a DWORD.
constexpr double kMaxListenSeconds = 7 * 24 * 3600;
// Used when items are given without --read, --write or --seconds.
constexpr double kDefaultListenSeconds = 5;

// Splits "a,b,,c" into its non-empty parts.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Start may equal the size after a trailing comma; that last part is empty and dropped. For
  // "a,b,,c" the parts start at 0, 2, 4 and 5, the one at 4 is empty, and start then becomes 7,
  // past the size of 6.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Accepts decimal digits only, and the whole text must be used up, so "10ms", "-1" and an empty
// string are refused. Parsing in 64 bits lets 4294967296 be caught by the range test instead of
// wrapping to 0. On failure the caller's value is left alone.
bool ParseUnsigned(const std::string& text, DWORD* value) {
  unsigned long long v = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || v > 0xFFFFFFFFull) return false;
  *value = static_cast<DWORD>(v);
  return true;
}

bool ParseSeconds(const std::string& text, double* value) {
  double v = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also reads "inf" and "nan". The isfinite test is needed for the latter, since a NaN
  // would pass both range comparisons.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(v) || v < 0 ||
      v > kMaxListenSeconds)
    return false;
  *value = v;
  return true;
}

}  // namespace

// Keeps the items in the order given and appends written IDs not yet among them: items a, b with
// writes to b, c give a, b, c. An ID written twice appears once, while writes itself keeps both
// values.
std::vector<std::string> ClientOptions::GroupItems() const {
  std::vector<std::string> all = items;
  for (const auto& write : writes) {
    if (std::find(all.begin(), all.end(), write.first) == all.end()) all.push_back(write.first);
  }
  return all;
}

bool ParseCommandLine(const std::vector<std::string>& args, ClientOptions* options, std::string* error) {
  *options = ClientOptions();
  // Stays empty until --seconds is seen, so that an explicit 0 can be told from no option at all:
  // 0 turns listening off, where leaving the option out may bring the default.
  std::optional<double> seconds;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "-h" || arg == "--help" || arg == "/?") {
      options->help = true;
      return true;
    }
    // Anything without the two dashes is taken as the server, which may be named only once.
    if (arg.rfind("--", 0) != 0) {
      if (!options->progId.empty()) {
        *error = "more than one server given: '" + options->progId + "' and '" + arg + "'";
        return false;
      }
      options->progId = arg;
      continue;
    }
    // --name=value or --name value
    std::string value;
    bool hasInlineValue = false;
    // Split at the first equals sign only, so "--write=a=5" leaves the value "a=5", which the
    // --write branch then splits again.
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasInlineValue = true;
    }
    // Takes the inline value if there is one, else the next argument, and moves i past it so that
    // the loop does not read it as an option. The next argument is taken as it stands, even if it
    // begins with dashes.
    auto takeValue = [&](std::string* out) {
      if (hasInlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    auto noValue = [&] {
      if (hasInlineValue) *error = arg + " takes no value";
      return !hasInlineValue;
    };

    if (arg == "--node") {
      if (!takeValue(&options->node)) return false;
      if (options->node.empty()) {
        *error = "--node needs a machine name";
        return false;
      }
    } else if (arg == "--status") {
      if (!noValue()) return false;
      options->status = true;
    } else if (arg == "--browse") {
      if (!noValue()) return false;
      options->browse = ClientOptions::Browse::kTree;
    } else if (arg == "--browse-flat") {
      if (!noValue()) return false;
      options->browse = ClientOptions::Browse::kFlat;
    } else if (arg == "--items" || arg == "--item") {
      std::string list;
      if (!takeValue(&list)) return false;
      // --item takes one item ID as it is, for IDs that contain commas.
      std::vector<std::string> ids = arg == "--item" ? std::vector<std::string>{list} : SplitList(list);
      // SplitList drops empty parts, so "--items ,," ends as an empty list, while "--item=" ends
      // as a list holding one empty ID. The two tests cover one case each.
      if (ids.empty() || ids.front().empty()) {
        *error = arg + " needs an item ID";
        return false;
      }
      for (std::string& id : ids) {
        // Repeats are dropped across all --items and --item options, so an ID takes one place in
        // the group.
        if (std::find(options->items.begin(), options->items.end(), id) == options->items.end())
          options->items.push_back(std::move(id));
      }
    } else if (arg == "--group") {
      if (!takeValue(&options->groupName)) return false;
    } else if (arg == "--rate") {
      std::string text;
      if (!takeValue(&text)) return false;
      if (!ParseUnsigned(text, &options->updateRateMs)) {
        *error = "--rate needs milliseconds (0 to 4294967295), not '" + text + "'";
        return false;
      }
    } else if (arg == "--seconds") {
      std::string text;
      if (!takeValue(&text)) return false;
      double s = 0;
      if (!ParseSeconds(text, &s)) {
        *error = "--seconds needs a number of seconds (0 to 604800), not '" + text + "'";
        return false;
      }
      seconds = s;
    } else if (arg == "--read") {
      if (!noValue()) return false;
      options->read = true;
    } else if (arg == "--read-cache") {
      if (!noValue()) return false;
      options->read = true;
      options->readFromCache = true;
    } else if (arg == "--write") {
      std::string assignment;
      if (!takeValue(&assignment)) return false;
      const size_t eq = assignment.find('=');
      // The item ID ends at the first equals sign and must not be empty. The value may be empty or
      // contain more of them: "T=a=b" writes "a=b" to T, and "T=" passes an empty text on.
      if (eq == std::string::npos || eq == 0) {
        *error = "--write needs item=value, not '" + assignment + "'";
        return false;
      }
      options->writes.emplace_back(assignment.substr(0, eq), assignment.substr(eq + 1));
    } else if (arg == "--sync-write") {
      if (!noValue()) return false;
      options->syncWrite = true;
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  // These checks wait until all arguments are read, so the order of the options does not matter.
  if (options->progId.empty()) {
    *error = "no server ProgID given";
    return false;
  }
  // Written items count as well, so --read together with --write a=1 is accepted and reads a.
  if (options->read && options->GroupItems().empty()) {
    *error = "--read needs items (--items)";
    return false;
  }
  if (seconds && options->GroupItems().empty()) {
    *error = "--seconds needs items to listen to (--items)";
    return false;
  }
  if (options->syncWrite && options->writes.empty()) {
    *error = "--sync-write needs --write";
    return false;
  }
  // Subscribing to items with nothing else to do means watching them for a while.
  options->listenSeconds = seconds.value_or(!options->items.empty() && !options->read && options->writes.empty()
                                                ? kDefaultListenSeconds
                                                : 0);
  // With no browsing and no items there would be nothing to do after connecting, so the status is
  // printed. A group name or rate alone does not change that.
  if (options->browse == ClientOptions::Browse::kNone && options->GroupItems().empty()) options->status = true;
  return true;
}

// The text repeats values set elsewhere: the exit codes of ExitCode, the 10 s of
// kWriteCompleteTimeoutMs, the 5 s of kDefaultListenSeconds and the order of steps in Run and
// RunGroup. A change to one of those has to be made here too.
std::string UsageText() {
  return R"(opccli: a command-line OPC DA 2.0 client

usage: opccli <ProgID> [options]

  <ProgID>             the OPC server, e.g. Ferrow.PlantSim.1, or its class ID {...}
  --node <machine>     the server runs on another machine (DCOM); its ProgID is resolved
                       through that machine's OPC server list
  --status             print the server status (the default when nothing else is asked)
  --browse             print the address space as a tree (flat servers: their item IDs)
  --browse-flat        print every item ID of the address space, one per line
  --items <a,b,...>    add these items to a group; may be repeated
  --item <id>          add one item whose ID contains a comma; may be repeated
  --group <name>       name of the group (default opccli)
  --rate <ms>          requested update rate of the group (default 1000)
  --seconds <s>        print data changes for this long (default 5 with only --items, else 0)
  --read               read the items synchronously from the device
  --read-cache         read the items synchronously from the server's cache
  --write <item=value> write a value (typed as the item's canonical type); may be repeated
  --sync-write         write with IOPCSyncIO instead of the asynchronous OPC 2.0 write
  -h, --help           this text

The steps run in this order: connect, status, browse, add the group and its items, read, write,
print data changes for --seconds (Ctrl+C ends early), remove the group, disconnect.

Output (UTF-8), one line each:
  change <item> = <value> quality=0xC0(good) time=2024-05-01T12:00:00.123Z
  read <item> = <value> quality=... time=...
  write transaction <id> (cancel ID <n>) completed: <items> item(s), all ok
  write <item> = <value>: ok (transaction <id>)
  (the asynchronous write waits up to 10 s for the server's OnWriteComplete; the per-item
  results come from it, and a write it never completes counts as failed)
Errors go to standard error.

Exit codes:
  0   everything asked for worked
  2   usage error
  10  cannot connect to the server
  11  an item could not be added or read
  12  a write failed
  13  another call to the server failed (status, browse, group)
)";
}

}  // namespace opccli
