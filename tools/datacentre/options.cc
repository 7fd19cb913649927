/*
 * Turns the command line and an optional configuration file into one checked Options value.
 * ParseCommandLine looks for the file's name first, has ConfigFileArguments rewrite its lines as
 * command-line arguments, puts these in front of the real ones and gives the joined list to
 * ParseOptions. File and command line therefore obey the same syntax and limits, and a later value
 * simply overwrites an earlier one. Combinations are checked only after the last argument, so the
 * order of options does not matter for them. Failures come back as an empty optional with the
 * reason in *error; nothing is printed here.
 */
#include "tools/datacentre/options.h"

#include <charconv>

namespace datacentre {

// The defaults quoted in this text are the initial values in Options, and the last line repeats
// the format of the ready line that main.cc prints; they have to be changed together.
const char kUsage[] =
    "usage: datacentre [--port P] [--control-port C] [--probe-seconds S] [--bind ADDRESS]\n"
    "                  [--tls-cert FILE --tls-key FILE [--tls-port T] [--no-plain] [--access FILE]]\n"
    "       datacentre --hash-token < token\n"
    "  --port P           WebSocket port, path /test, subprotocol chat (default 10538; 0 = any free)\n"
    "  --control-port C   operator's port on 127.0.0.1 taking lines 'write <code> <body>',\n"
    "                     'list' and 'help' (default off; 0 = any free)\n"
    "  --probe-seconds S  period of the keep-alive probes (default 30)\n"
    "  --bind ADDRESS     address of the WebSocket ports (default 0.0.0.0)\n"
    "  --tls-cert FILE    PEM certificate chain (server certificate first): opens the TLS port\n"
    "  --tls-key FILE     PEM private key of the certificate; both are read again on SIGHUP\n"
    "  --tls-port T       TLS WebSocket port (default 10540; 0 = any free)\n"
    "  --no-plain         no plain WebSocket port, TLS only\n"
    "  --access FILE      lines 'code role user token-hash' (role gateway or receiver): only TLS\n"
    "                     clients with a listed bearer token may log in, and only as its line says\n"
    "  --redis HOST:PORT  share the routing with the other instances behind one address through\n"
    "                     this Redis server (default: this instance alone)\n"
    "  --config FILE      read options from FILE, lines 'name value' (e.g. 'port 10538'); the\n"
    "                     command line wins over the file\n"
    "  --hash-token       read a token from standard input, print its hash for the access file\n"
    "  --help             this text\n"
    "The bound ports are printed on stderr as\n"
    "'datacentre ready port=P|off control-port=C|off tls-port=T|off'.\n";

namespace {

// Accepts the text only if all of it is a decimal number from min to max, both included.
// from_chars skips no blanks and takes no plus sign, and the end check refuses leftovers, so
// "80x", " 80" and "+80" fail, as do empty text and numbers too large for long. *value is left
// alone on failure.
bool ParseNumber(std::string_view text, long min, long max, long* value) {
  long parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max) {
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace

// Each round handles one option, with its value either after "=" or in the next argument. Stops at
// the first error, so *error names only that one.
std::optional<Options> ParseOptions(const std::vector<std::string_view>& arguments,
                                    std::string* error) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> value;
    // Splits at the first "=", so a value may contain more of them: "--bind=a=b" has the value
    // "a=b". "--port=" has an empty value, which differs from a missing one: it does not reach for
    // the next argument and is refused by the number check.
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--no-plain" || name == "--hash-token") {
      if (value) {
        *error = std::string(name) + " takes no value";
        return std::nullopt;
      }
      if (name == "--no-plain") {
        options.plain = false;
      } else {
        options.hash_token = true;
      }
      continue;
    }
    // "--redis" is no file, but it is handled with them because it too is stored as text and must
    // not be empty. Its HOST:PORT form is checked after the loop.
    const bool file_option = name == "--tls-cert" || name == "--tls-key" || name == "--access" ||
                             name == "--config" || name == "--redis";
    if (name != "--port" && name != "--control-port" && name != "--probe-seconds" &&
        name != "--bind" && name != "--tls-port" && !file_option) {
      *error = "unknown option " + std::string(arguments[i]);
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        *error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      // Also steps over the value, so that the loop does not take it for an option: "--port 80"
      // uses up two arguments, "--port=80" one.
      value = arguments[++i];
    }
    long number = 0;
    if (file_option) {
      if (value->empty()) {
        *error = std::string(name) + " needs a file name";
        return std::nullopt;
      }
      (name == "--tls-cert"  ? options.tls_certificate_file
       : name == "--tls-key" ? options.tls_key_file
       : name == "--config"  ? options.config_file
       : name == "--redis"   ? options.redis
                             : options.access_file) = *value;
    } else if (name == "--bind") {
      if (value->empty()) {
        *error = "--bind needs an address";
        return std::nullopt;
      }
      options.bind_address = *value;
    } else if (name == "--probe-seconds") {
      if (!ParseNumber(*value, 1, 86400, &number)) {
        *error = "--probe-seconds takes 1 to 86400";
        return std::nullopt;
      }
      options.probe_seconds = static_cast<int>(number);
    } else {
      if (!ParseNumber(*value, 0, 65535, &number)) {
        *error = std::string(name) + " takes a port number 0 to 65535";
        return std::nullopt;
      }
      if (name == "--port") {
        options.port = static_cast<std::uint16_t>(number);
      } else if (name == "--tls-port") {
        options.tls_port = static_cast<std::uint16_t>(number);
      } else {
        options.control_port = static_cast<std::uint16_t>(number);
      }
    }
  }
  const bool tls = !options.tls_certificate_file.empty();
  // Compares "certificate given" with "key given": both or neither pass, one alone is an error.
  if (tls != !options.tls_key_file.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  // Without the plain port and without TLS no WebSocket port would be left open.
  if (!options.plain && !tls) {
    *error = "--no-plain needs --tls-cert and --tls-key";
    return std::nullopt;
  }
  // Tokens are taken over TLS only: access control without it would refuse everybody.
  if (!options.access_file.empty() && !tls) {
    *error = "--access needs --tls-cert and --tls-key";
    return std::nullopt;
  }
  if (!options.redis.empty()) {
    // The last colon counts. "cache:6379" passes; "cache" has no colon, ":6379" has no host and
    // "cache:0" is below the lowest port. Run() splits the text the same way and relies on this
    // check.
    const auto colon = options.redis.rfind(':');
    long redis_port = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseNumber(std::string_view(options.redis).substr(colon + 1), 1, 65535, &redis_port)) {
      *error = "--redis takes HOST:PORT";
      return std::nullopt;
    }
  }
  return options;
}

// A line with a value gives two arguments, one without gives one: "port = 10538" becomes "--port"
// and "10538", "no-plain" becomes "--no-plain". Names and values are not checked here, apart from
// the few names refused below; ParseOptions does that.
std::optional<std::vector<std::string>> ConfigFileArguments(std::string_view text,
                                                            std::string* error) {
  std::vector<std::string> arguments;
  int number = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so the number in an error is the one an
    // editor shows.
    ++number;
    const auto end = text.find('\n');
    // Without a newline find() returns npos and substr() takes all that is left, so the last line
    // needs no line end.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto trim = [](std::string_view t) {
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) {
        t.remove_suffix(1);
      }
      return t;
    };
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto gap = line.find_first_of(" \t=");
    const std::string_view name = line.substr(0, gap);
    std::string_view value =
        gap == std::string_view::npos ? std::string_view() : trim(line.substr(gap));
    // For "port = 10538" the name ends at the blank and the value so far is "= 10538"; this drops
    // the sign and the blank after it. Only one "=" goes, so a value can itself begin with one
    // after it.
    if (!value.empty() && value.front() == '=') value = trim(value.substr(1));
    // The leading dash is refused because "--" is added below. "config" would name a file inside a
    // file, which is not followed, since the file is looked for on the command line only.
    if (name.starts_with("-") || name == "config" || name == "help" || name == "hash-token") {
      *error = "line " + std::to_string(number) + ": " + std::string(name) +
               " is not an option of the file";
      return std::nullopt;
    }
    arguments.push_back("--" + std::string(name));
    // Pushed even when empty, as for "port =". Otherwise ParseOptions would take the next line's
    // name as the value.
    if (gap != std::string_view::npos) arguments.push_back(std::string(value));
  }
  return arguments;
}

std::optional<Options> ParseCommandLine(
    const std::vector<std::string_view>& arguments,
    const std::function<std::optional<std::string>(const std::string&)>& read_file,
    std::string* error) {
  // The file named on the command line, if any. Only that is looked for first: the other options
  // may need what the file says to make sense.
  std::string config_file;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--config" && i + 1 < arguments.size()) {
      config_file = arguments[++i];
    } else if (arguments[i].starts_with("--config=")) {
      config_file = arguments[i].substr(9);
    }
  }
  // Also reached for "--config" as the last argument and for "--config=": ParseOptions then
  // reports the missing value or name.
  if (config_file.empty()) return ParseOptions(arguments, error);
  const auto text = read_file(config_file);
  if (!text) {
    *error = "cannot read the configuration file " + config_file;
    return std::nullopt;
  }
  std::string file_error;
  const auto from_file = ConfigFileArguments(*text, &file_error);
  if (!from_file) {
    *error = config_file + ", " + file_error;
    return std::nullopt;
  }
  // Later arguments win, so the file goes first.
  std::vector<std::string_view> combined(from_file->begin(), from_file->end());
  // The command line keeps its own "--config", which is how ParseOptions fills in config_file. The
  // views into from_file hold because that vector lives until the function returns.
  combined.insert(combined.end(), arguments.begin(), arguments.end());
  auto options = ParseOptions(combined, error);
  if (!options) *error = "with " + config_file + ": " + *error;
  return options;
}

}  // namespace datacentre
