// The data centre's switchboard: which gateways and receivers are logged in under which code, what
// goes from whom to whom, and the keep-alive probes. Everything runs on the one I/O thread, so the
// lists need no lock.
//
// Several instances behind one address share their routing through Redis (EnableSharing): each
// subscribes to the channel of every code it has clients of, publishes its gateways' data, the
// operator's writes and its clients' comings and goings there, and hands what other instances
// publish to its own clients of that code. Peer notices (kinds 6 and 5) follow the union of what is
// on line at all instances: an identity is on line while any instance has a connection of it. An
// instance that is silent for five seconds while Redis is up is taken as gone.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace datacentre {

class ClientSession;
class RedisLink;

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

  // Shares the routing with the other instances through `link` (which outlives the relay's use of
  // it), as `instance`, a name no other instance has. Call before StartProbes.
  void EnableSharing(RedisLink* link, std::string instance);
  // What the link reports, on the I/O thread.
  void OnSharedConnected();
  void OnSharedDisconnected();
  void OnSharedSubscribed(const std::string& channel);
  void OnSharedMessage(const std::string& channel, const std::string& payload);
  // Tells the other instances that this one is gone (at the end of a shutdown).
  void LeaveSharing();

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
    // Shared: the announcements on line at each other instance, and the code's channel.
    std::map<std::string, std::set<std::string>> remote;
    std::string channel;
    bool subscribed = false;  // the channel's subscription is active: our news reaches the others
  };

  void ScheduleProbe();
  void SendProbes();
  void SendToFactory(const Factory& factory, const ClientSession* except,
                     const std::shared_ptr<const std::string>& message);
  void SendToList(const std::vector<ClientSession*>& list,
                  const std::shared_ptr<const std::string>& message);

  // Every announcement on line at this instance or another.
  static std::set<std::string> Present(const Factory& factory);
  static bool IsPresent(const Factory& factory, const std::string& announcement);
  // Sets what another instance has on line under a code and tells the local clients what changed.
  void SetRemote(Factory& factory, const std::string& instance, std::set<std::string> announcements);
  void Share(const Factory& factory, char kind, std::string_view body);
  std::string LocalOnline(const Factory& factory) const;
  void ForgetInstance(const std::string& instance);
  void ScheduleAlive();

  boost::asio::steady_timer probe_timer_;
  const std::chrono::seconds probe_period_;
  bool shut_down_ = false;
  std::unordered_map<ClientSession*, std::shared_ptr<ClientSession>> sessions_;
  std::map<std::string, Factory> factories_;

  // Sharing; null when this instance runs alone.
  RedisLink* shared_ = nullptr;
  std::string instance_;
  bool shared_up_ = false;
  // The other instances heard of, and when last.
  std::map<std::string, std::chrono::steady_clock::time_point> instances_;
  boost::asio::steady_timer alive_timer_;
};

// The channel of the instances' own news, and the prefix of the codes' channels.
inline constexpr std::string_view kSharedInstancesChannel = "datacentre:instances";
inline constexpr std::string_view kSharedCodeChannelPrefix = "datacentre:code:";

}  // namespace datacentre
