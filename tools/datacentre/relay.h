// The data centre's switchboard: which gateways and receivers are logged in under which code, what
// goes from whom to whom, and the keep-alive probes. Everything runs on the one I/O thread, so the
// lists need no lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace datacentre {

class ClientSession;

class Relay {
 public:
  Relay(boost::asio::io_context& io, std::chrono::seconds probe_period);

  void StartProbes();

  // A new connection; the relay keeps it until Detach.
  void Attach(const std::shared_ptr<ClientSession>& session);
  // The connection has ended. Peers of a logged-in client hear it went off line.
  void Detach(ClientSession& session);

  // The session's login was accepted: answer it with kind "0", tell it who is already on line under
  // its code, and tell them that it came.
  void LoggedIn(ClientSession& session);

  // A gateway's data message, to every receiver logged in under the gateway's code.
  void ForwardData(const ClientSession& gateway, const std::shared_ptr<const std::string>& message);

  // An operator's write command, to every gateway logged in under the code. Returns how many.
  std::size_t SendWriteCommand(std::string_view code, std::string_view body);

  // One line per logged-in client, for the control port's "list".
  std::vector<std::string> DescribeClients() const;

  // Closes every connection and stops the probes.
  void Shutdown();
  std::size_t connection_count() const { return sessions_.size(); }

 private:
  // The clients logged in under one code.
  struct Factory {
    std::vector<ClientSession*> gateways;
    std::vector<ClientSession*> receivers;
    // Announcement text -> number of connections with it; peers hear of the first and the last.
    std::map<std::string, int> online;
  };

  void ScheduleProbe();
  void SendProbes();
  void SendToFactory(const Factory& factory, const ClientSession* except,
                     const std::shared_ptr<const std::string>& message);

  boost::asio::steady_timer probe_timer_;
  const std::chrono::seconds probe_period_;
  bool shut_down_ = false;
  std::unordered_map<ClientSession*, std::shared_ptr<ClientSession>> sessions_;
  std::map<std::string, Factory> factories_;
};

}  // namespace datacentre
