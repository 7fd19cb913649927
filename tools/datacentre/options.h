// Command-line options of the data centre.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace datacentre {

struct Options {
  std::uint16_t port = 10538;                  // WebSocket port; 0 takes any free port
  std::optional<std::uint16_t> control_port;   // operator's port, on 127.0.0.1 only; 0 = any free
  int probe_seconds = 30;                      // period of the keep-alive probes
  std::string bind_address = "0.0.0.0";        // address of the WebSocket ports
  bool plain = true;                           // the plain WebSocket port is open
  std::uint16_t tls_port = 10540;              // TLS WebSocket port, open with a certificate
  std::string tls_certificate_file;            // PEM chain, server certificate first; empty: no TLS
  std::string tls_key_file;                    // PEM private key of the certificate
  std::string access_file;                     // empty: every login is taken
  std::string redis;                           // "host:port" of the Redis shared by the instances
                                               // behind one address; empty: this one alone
  std::string config_file;                     // the file the options were read from, if any
  bool hash_token = false;                     // print the hash of the token on stdin and end
  bool help = false;
};

// Parses the arguments after the program name. Returns nothing and a reason in *error for unknown
// options, missing or malformed values, and combinations that cannot work (a certificate without
// its key, no port left open, access control without TLS).
std::optional<Options> ParseOptions(const std::vector<std::string_view>& arguments,
                                    std::string* error);

// The lines of a configuration file as arguments: "name value" or "name = value", where name is a
// long option without its "--" ("port 10538", "no-plain"); blank lines and lines starting with "#"
// are skipped. Returns nothing and "line N: reason" in *error for a line that is not understood.
std::optional<std::vector<std::string>> ConfigFileArguments(std::string_view text,
                                                            std::string* error);

// The program's arguments: "--config FILE" is read first and the rest of the command line after
// it, so the command line wins over the file. `read_file` returns the file's text or nothing.
std::optional<Options> ParseCommandLine(
    const std::vector<std::string_view>& arguments,
    const std::function<std::optional<std::string>(const std::string&)>& read_file,
    std::string* error);

extern const char kUsage[];

}  // namespace datacentre
