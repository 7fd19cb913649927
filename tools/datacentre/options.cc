#include "tools/datacentre/options.h"

#include <charconv>

namespace datacentre {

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
    "  --hash-token       read a token from standard input, print its hash for the access file\n"
    "  --help             this text\n"
    "The bound ports are printed on stderr as\n"
    "'datacentre ready port=P|off control-port=C|off tls-port=T|off'.\n";

namespace {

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

std::optional<Options> ParseOptions(const std::vector<std::string_view>& arguments,
                                    std::string* error) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> value;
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
    const bool file_option = name == "--tls-cert" || name == "--tls-key" || name == "--access";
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
  if (tls != !options.tls_key_file.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  if (!options.plain && !tls) {
    *error = "--no-plain needs --tls-cert and --tls-key";
    return std::nullopt;
  }
  // Tokens are taken over TLS only: access control without it would refuse everybody.
  if (!options.access_file.empty() && !tls) {
    *error = "--access needs --tls-cert and --tls-key";
    return std::nullopt;
  }
  return options;
}

}  // namespace datacentre
