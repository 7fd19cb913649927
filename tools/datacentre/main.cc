// The reference data centre: a WebSocket relay between Ferrow gateways and Harlin receivers.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/datacentre/control_port.h"
#include "tools/datacentre/log.h"
#include "tools/datacentre/options.h"
#include "tools/datacentre/relay.h"
#include "tools/datacentre/websocket_listener.h"

namespace asio = boost::asio;

namespace {

// After a stop signal the clients get this long to take their closing handshake.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

int Run(const datacentre::Options& options) {
  asio::io_context io(1);
  datacentre::Relay relay(io, std::chrono::seconds(options.probe_seconds));

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.bind_address, ec);
  if (ec) {
    std::fprintf(stderr, "datacentre: bad --bind address %s\n", options.bind_address.c_str());
    return 2;
  }
  std::optional<datacentre::WebSocketListener> listener;
  std::optional<datacentre::ControlPort> control;
  try {
    listener.emplace(io, asio::ip::tcp::endpoint(address, options.port), relay);
    if (options.control_port) control.emplace(io, *options.control_port, relay);
  } catch (const boost::system::system_error& error) {
    std::fprintf(stderr, "datacentre: cannot listen: %s\n", error.what());
    return 1;
  }

  listener->Start();
  if (control) control->Start();
  relay.StartProbes();
  datacentre::Log("listening on " + options.bind_address + ":" + std::to_string(listener->port()) +
                  " path /test, probes every " + std::to_string(options.probe_seconds) + " s" +
                  (control ? ", control on 127.0.0.1:" + std::to_string(control->port()) : ""));
  // A fixed line for scripts and tests that start the data centre on port 0.
  std::fprintf(stderr, "datacentre ready port=%u control-port=%s\n",
               static_cast<unsigned>(listener->port()),
               control ? std::to_string(control->port()).c_str() : "off");
  std::fflush(stderr);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::steady_timer shutdown_wait(io);
  auto shutdown_deadline = std::chrono::steady_clock::now();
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
  signals.async_wait([&](boost::system::error_code signal_ec, int signal_number) {
    if (signal_ec) return;
    datacentre::Log("signal " + std::to_string(signal_number) + ": shutting down");
    listener->Stop();
    if (control) control->Stop();
    relay.Shutdown();
    shutdown_deadline = std::chrono::steady_clock::now() + kShutdownGrace;
    wait_for_clients();
  });

  io.run();
  datacentre::Log("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  std::string error;
  const auto options = datacentre::ParseOptions(arguments, &error);
  if (!options) {
    std::fprintf(stderr, "datacentre: %s\n%s", error.c_str(), datacentre::kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(datacentre::kUsage, stdout);
    return 0;
  }
  return Run(*options);
}
