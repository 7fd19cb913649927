// The reference data centre: a WebSocket relay between Ferrow gateways and Harlin receivers.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <unistd.h>

#include <csignal>
#include <random>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/datacentre/access_list.h"
#include "tools/datacentre/control_port.h"
#include "tools/datacentre/log.h"
#include "tools/datacentre/options.h"
#include "tools/datacentre/redis_link.h"
#include "tools/datacentre/relay.h"
#include "tools/datacentre/tls_context.h"
#include "tools/datacentre/websocket_listener.h"

namespace asio = boost::asio;

namespace {

// After a stop signal the clients get this long to take their closing handshake.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

// An empty optional stands for a port that was not opened. Otherwise the listener itself is asked,
// because with port 0 the system picks the number and the options do not hold it.
std::string PortText(const std::optional<datacentre::WebSocketListener>& listener) {
  return listener ? std::to_string(listener->port()) : "off";
}

// Reads a token from standard input and prints the hash that goes into the access file. One
// trailing line end is not part of the token.
int HashToken() {
  std::string token((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // Newline first, then carriage return: both "abc\n" and "abc\r\n" leave "abc". Only one line end
  // goes, so "abc\n\n" keeps a newline in the token.
  if (!token.empty() && token.back() == '\n') token.pop_back();
  if (!token.empty() && token.back() == '\r') token.pop_back();
  const std::string header = "Bearer " + token;  // outlives the view into it
  const auto usable = datacentre::BearerToken(header);
  // The token was put into a header and parsed back, and only one that returns unchanged is
  // hashed. So a printed hash belongs to a token that BearerToken() can deliver from a header.
  if (!usable || *usable != token) {
    std::fputs("datacentre: a token is one line of visible ASCII characters without spaces\n",
               stderr);
    return 2;
  }
  std::printf("%s\n", datacentre::HashTokenHex(token).c_str());
  return 0;
}

// Sets everything up, runs the event loop on the calling thread until a stop signal and returns
// the exit code: 2 for settings that cannot be used, 1 when a port cannot be bound, 0 after a
// shutdown. The order of the locals matters: they are destroyed in reverse, so the relay and the
// TLS context outlive the listeners, the control port and the Redis link that were given
// references to them.
int Run(const datacentre::Options& options) {
  asio::io_context io(1);
  datacentre::Relay relay(io, std::chrono::seconds(options.probe_seconds));

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.bind_address, ec);
  if (ec) {
    std::fprintf(stderr, "datacentre: bad --bind address %s\n", options.bind_address.c_str());
    return 2;
  }
  // Stays null without an access file. Both listeners are handed the same list.
  std::shared_ptr<const datacentre::AccessList> access;
  if (!options.access_file.empty()) {
    std::string error;
    auto list = datacentre::AccessList::Load(options.access_file, &error);
    if (!list) {
      std::fprintf(stderr, "datacentre: %s\n", error.c_str());
      return 2;
    }
    access = std::make_shared<const datacentre::AccessList>(std::move(*list));
  }
  std::optional<datacentre::TlsContext> tls;
  // ParseOptions accepts a certificate only together with its key, so testing one name is enough.
  if (!options.tls_certificate_file.empty()) {
    tls.emplace(options.tls_certificate_file, options.tls_key_file);
    std::string error;
    if (!tls->Load(&error)) {
      std::fprintf(stderr, "datacentre: %s\n", error.c_str());
      return 2;
    }
  }
  std::optional<datacentre::WebSocketListener> listener;
  std::optional<datacentre::WebSocketListener> tls_listener;
  std::optional<datacentre::ControlPort> control;
  try {
    if (options.plain) {
      listener.emplace(io, asio::ip::tcp::endpoint(address, options.port), relay, nullptr, access);
    }
    if (tls) {
      // The listener gets the address of the object inside the optional, so that object must stay
      // in place; a reload on SIGHUP calls Load() on it again instead of replacing it.
      tls_listener.emplace(io, asio::ip::tcp::endpoint(address, options.tls_port), relay, &*tls,
                           access);
    }
    if (options.control_port) control.emplace(io, *options.control_port, relay);
  } catch (const boost::system::system_error& error) {
    std::fprintf(stderr, "datacentre: cannot listen: %s\n", error.what());
    return 1;
  }

  // Behind one address with other instances: the routing is shared through Redis.
  std::optional<datacentre::RedisLink> redis;
  if (!options.redis.empty()) {
    // The last colon splits host and port: "cache:6379" gives "cache" and 6379. ParseOptions has
    // already checked that a number from 1 to 65535 follows it, so std::stoi below does not throw.
    const auto colon = options.redis.rfind(':');
    std::random_device random;
    char name[64];
    // Process ids can repeat between machines, so 64 random bits follow to keep the instance names
    // apart. The longest result, an 11-character id, a dash and 16 hex digits, fits the buffer.
    std::snprintf(name, sizeof name, "%d-%08x%08x", static_cast<int>(getpid()), random(), random());
    datacentre::RedisLink::Events events;
    events.connected = [&relay] { relay.OnSharedConnected(); };
    events.disconnected = [&relay] { relay.OnSharedDisconnected(); };
    events.subscribed = [&relay](const std::string& channel) { relay.OnSharedSubscribed(channel); };
    events.message = [&relay](const std::string& channel, const std::string& payload) {
      relay.OnSharedMessage(channel, payload);
    };
    redis.emplace(options.redis.substr(0, colon),
                  static_cast<std::uint16_t>(std::stoi(options.redis.substr(colon + 1))),
                  io.get_executor(), std::move(events));
    // Sharing is switched on before the listeners start, so no client is accepted while the relay
    // still routes alone.
    relay.EnableSharing(&*redis, name);
    datacentre::Log(std::string("sharing the routing through redis ") + options.redis +
                    " as instance " + name);
  }

  if (listener) listener->Start();
  if (tls_listener) tls_listener->Start();
  if (control) control->Start();
  relay.StartProbes();
  if (!options.config_file.empty()) datacentre::Log("options from " + options.config_file);
  datacentre::Log("listening on " + options.bind_address + " port " + PortText(listener) +
                  ", TLS port " + PortText(tls_listener) + " path /test, probes every " +
                  std::to_string(options.probe_seconds) + " s" +
                  (control ? ", control on 127.0.0.1:" + std::to_string(control->port()) : "") +
                  (tls ? ", certificate " + tls->subject() : "") +
                  (access ? ", access list of " + std::to_string(access->size()) + " lines"
                          : ", no access list: every login is taken"));
  // A fixed line for scripts and tests that start the data centre on port 0.
  std::fprintf(stderr, "datacentre ready port=%s control-port=%s tls-port=%s\n",
               PortText(listener).c_str(),
               control ? std::to_string(control->port()).c_str() : "off",
               PortText(tls_listener).c_str());
  std::fflush(stderr);

  // SIGHUP: the certificate and key are read again for the connections that come from now on.
  asio::signal_set reload_signal(io, SIGHUP);
  // One async_wait handles one signal, so the handler arms itself again at the end. The cancel
  // during shutdown arrives as an error and returns early, which ends the chain. The function
  // captures itself by reference and must live as long as the loop runs.
  std::function<void()> wait_for_reload = [&] {
    reload_signal.async_wait([&](boost::system::error_code signal_ec, int) {
      if (signal_ec) return;
      if (tls) {
        std::string error;
        if (tls->Load(&error)) {
          datacentre::Log("SIGHUP: certificate reloaded, now " + tls->subject());
        } else {
          datacentre::Log("SIGHUP: certificate not reloaded, the one in use stays: " + error);
        }
      } else {
        datacentre::Log("SIGHUP: nothing to reload without TLS");
      }
      wait_for_reload();
    });
  };
  wait_for_reload();

  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::steady_timer shutdown_wait(io);
  auto shutdown_deadline = std::chrono::steady_clock::now();
  // Looks every 50 ms whether the clients have gone and stops the loop at the latest when the
  // deadline has passed, so about 40 looks in the 2 seconds. With no clients the first call stops
  // it at once. io.stop() makes run() return even though other work is still pending.
  std::function<void()> wait_for_clients = [&] {
    if (relay.connection_count() == 0 || std::chrono::steady_clock::now() >= shutdown_deadline) {
      io.stop();
      return;
    }
    shutdown_wait.expires_after(std::chrono::milliseconds(50));
    shutdown_wait.async_wait([&](boost::system::error_code wait_ec) {
      if (!wait_ec) wait_for_clients();
    });
  };
  // The ports stop accepting first, so the connection count can only fall while it is watched. The
  // deadline must be set before the first wait_for_clients() call: its initial value is already
  // past and would stop the loop without any grace.
  signals.async_wait([&](boost::system::error_code signal_ec, int signal_number) {
    if (signal_ec) return;
    datacentre::Log("signal " + std::to_string(signal_number) + ": shutting down");
    if (listener) listener->Stop();
    if (tls_listener) tls_listener->Stop();
    if (control) control->Stop();
    boost::system::error_code ignored;
    reload_signal.cancel(ignored);
    relay.Shutdown();
    shutdown_deadline = std::chrono::steady_clock::now() + kShutdownGrace;
    wait_for_clients();
  });

  io.run();
  // The relay holds a pointer to the link, so it leaves the sharing before the link is stopped.
  if (redis) {
    relay.LeaveSharing();
    redis->Stop();
  }
  datacentre::Log("stopped");
  return 0;
}

}  // namespace

// Exit code 2 also covers a command line that does not parse. Parsing comes before everything
// else, so "--help" next to a malformed option reports the error instead of the help, and help
// wins over "--hash-token". The argument views point into argv, which lasts as long as the
// process.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each log line reaches the journal as it is written
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  std::string error;
  const auto read_file = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream file(path, std::ios::binary);
    // Nothing means the file could not be opened. An empty file gives an empty string instead,
    // which is a valid configuration without options.
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  const auto options = datacentre::ParseCommandLine(arguments, read_file, &error);
  if (!options) {
    std::fprintf(stderr, "datacentre: %s\n%s", error.c_str(), datacentre::kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(datacentre::kUsage, stdout);
    return 0;
  }
  if (options->hash_token) return HashToken();
  return Run(*options);
}
