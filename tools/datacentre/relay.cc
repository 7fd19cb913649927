#include "tools/datacentre/relay.h"

#include <algorithm>
#include <ctime>

#include "tools/datacentre/client_session.h"
#include "tools/datacentre/log.h"
#include "tools/datacentre/relay_messages.h"

namespace datacentre {

namespace {

void Erase(std::vector<ClientSession*>& list, const ClientSession* session) {
  list.erase(std::remove(list.begin(), list.end(), session), list.end());
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

Relay::Relay(boost::asio::io_context& io, std::chrono::seconds probe_period)
    : probe_timer_(io), probe_period_(probe_period) {}

void Relay::StartProbes() { ScheduleProbe(); }

void Relay::ScheduleProbe() {
  probe_timer_.expires_after(probe_period_);
  probe_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || shut_down_) return;
    SendProbes();
    ScheduleProbe();
  });
}

void Relay::SendProbes() {
  // The probe's body is shown by the programs after "通知9:"; the time says when it was sent.
  const auto probe = std::make_shared<const std::string>(KeepAliveProbeMessage(LocalTimeText()));
  for (const auto& [code, factory] : factories_) SendToFactory(factory, nullptr, probe);
}

void Relay::Attach(const std::shared_ptr<ClientSession>& session) {
  if (shut_down_) return;
  sessions_.emplace(session.get(), session);
}

void Relay::Detach(ClientSession& session) {
  const auto& login = session.login();
  if (login) {
    auto found = factories_.find(login->code);
    if (found != factories_.end()) {
      Factory& factory = found->second;
      Erase(factory.gateways, &session);
      Erase(factory.receivers, &session);
      const std::string announcement = PeerAnnouncement(*login);
      if (auto entry = factory.online.find(announcement);
          entry != factory.online.end() && --entry->second == 0) {
        factory.online.erase(entry);
        SendToFactory(factory, &session,
                      std::make_shared<const std::string>(PeerOfflineMessage(announcement)));
      }
      if (factory.gateways.empty() && factory.receivers.empty()) factories_.erase(found);
    }
  }
  sessions_.erase(&session);
}

void Relay::LoggedIn(ClientSession& session) {
  const Login& login = *session.login();
  Factory& factory = factories_[login.code];
  const std::string announcement = PeerAnnouncement(login);

  session.Send(std::make_shared<const std::string>(LoginAcceptedMessage(login)));
  for (const auto& [peer, count] : factory.online) {
    if (peer != announcement) {
      session.Send(std::make_shared<const std::string>(PeerOnlineMessage(peer)));
    }
  }
  if (++factory.online[announcement] == 1) {
    SendToFactory(factory, &session,
                  std::make_shared<const std::string>(PeerOnlineMessage(announcement)));
  }
  (login.role == PeerRole::kGateway ? factory.gateways : factory.receivers).push_back(&session);
}

void Relay::ForwardData(const ClientSession& gateway,
                        const std::shared_ptr<const std::string>& message) {
  const auto found = factories_.find(gateway.login()->code);
  if (found == factories_.end()) return;
  for (ClientSession* receiver : found->second.receivers) receiver->Send(message);
}

std::size_t Relay::SendWriteCommand(std::string_view code, std::string_view body) {
  const auto found = factories_.find(std::string(code));
  if (found == factories_.end()) return 0;
  const auto message = std::make_shared<const std::string>(WriteCommandMessage(body));
  for (ClientSession* gateway : found->second.gateways) gateway->Send(message);
  return found->second.gateways.size();
}

std::vector<std::string> Relay::DescribeClients() const {
  std::vector<std::string> lines;
  for (const auto& [code, factory] : factories_) {
    for (const auto* list : {&factory.gateways, &factory.receivers}) {
      for (const ClientSession* session : *list) {
        const Login& login = *session->login();
        lines.push_back(std::string(login.role == PeerRole::kGateway ? "gateway" : "receiver") +
                        " FT" + login.code + "?" + login.user + " " + session->name() +
                        " heartbeats=" + std::to_string(session->heartbeats()) +
                        (login.role == PeerRole::kGateway ? " data=" + std::to_string(session->dataMessages()) : ""));
      }
    }
  }
  return lines;
}

void Relay::SendToFactory(const Factory& factory, const ClientSession* except,
                          const std::shared_ptr<const std::string>& message) {
  for (const auto* list : {&factory.gateways, &factory.receivers}) {
    for (ClientSession* session : *list) {
      if (session != except) session->Send(message);
    }
  }
}

void Relay::Shutdown() {
  shut_down_ = true;
  probe_timer_.cancel();
  // Closing may end a session at once, which detaches it: walk a copy.
  std::vector<std::shared_ptr<ClientSession>> sessions;
  for (const auto& [raw, session] : sessions_) sessions.push_back(session);
  for (const auto& session : sessions) session->Close("data centre shutting down");
}

}  // namespace datacentre
