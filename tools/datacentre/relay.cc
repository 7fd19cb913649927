/*
 * Routes messages between the gateways and receivers that logged in under the same code: data goes
 * to receivers, write commands to gateways, and comings and goings to both. With sharing enabled,
 * the same traffic is mirrored to other instances over one Redis channel per code, while a common
 * channel carries signs of life. Each instance reports only its own clients, and the relay merges
 * these reports with its local counts to decide when a peer appears or disappears. Nothing is
 * locked, so calls and link events must come on one thread. EnableSharing has to precede
 * StartProbes and the first login.
 */
#include "tools/datacentre/relay.h"

#include <algorithm>
#include <ctime>

#include "tools/datacentre/client_session.h"
#include "tools/datacentre/log.h"
#include "tools/datacentre/redis_link.h"
#include "tools/datacentre/relay_messages.h"

namespace datacentre {

namespace {

// Does nothing if the session is not in the list, so Detach can try both lists without looking at
// the role.
void Erase(std::vector<ClientSession*>& list, const ClientSession* session) {
  list.erase(std::remove(list.begin(), list.end(), session), list.end());
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills our own struct; localtime would use one shared by the whole process.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

constexpr auto kAlivePeriod = std::chrono::seconds(1);
// Silence after which another instance is taken as gone (it died without a word).
constexpr auto kInstanceSilence = std::chrono::seconds(5);

}  // namespace

Relay::Relay(boost::asio::io_context& io, std::chrono::seconds probe_period)
    : probe_timer_(io), probe_period_(probe_period), alive_timer_(io) {}

void Relay::StartProbes() {
  ScheduleProbe();
  // Signs of life start only if EnableSharing was called before this.
  if (shared_) ScheduleAlive();
}

void Relay::ScheduleProbe() {
  probe_timer_.expires_after(probe_period_);
  probe_timer_.async_wait([this](boost::system::error_code ec) {
    // A cancelled timer reports an error; shut_down_ catches an expiry that was already queued
    // when Shutdown cancelled it.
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
  // This map owns the session, while the lists in a Factory hold bare pointers. Detach must
  // therefore take it out of those lists before dropping it here.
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
      // Several sessions may share one announcement. With two of them, the first to leave lowers
      // the count to 1 and nobody is told; the second brings it to 0. Even then local clients hear
      // nothing if another instance still reports the same peer.
      if (auto entry = factory.online.find(announcement);
          entry != factory.online.end() && --entry->second == 0) {
        factory.online.erase(entry);
        Share(factory, '-', announcement);
        if (!IsPresent(factory, announcement)) {
          SendToFactory(factory, &session,
                        std::make_shared<const std::string>(PeerOfflineMessage(announcement)));
        }
      }
      // With the last local client the whole entry goes, including what other instances reported,
      // as nobody here is left to be told. Unsubscribe comes first because the channel name lives
      // in the entry.
      if (factory.gateways.empty() && factory.receivers.empty()) {
        if (shared_) shared_->Unsubscribe(factory.channel);
        factories_.erase(found);
      }
    }
  }
  // Kept last: this may release the final reference to the session, and `login` points into it.
  sessions_.erase(&session);
}

void Relay::LoggedIn(ClientSession& session) {
  // The session must have its login set before this is called.
  const Login& login = *session.login();
  const auto [entry, created] = factories_.try_emplace(login.code);
  Factory& factory = entry->second;
  // Only the first local client of a code subscribes; Detach of the last one undoes it.
  if (created && shared_) {
    factory.channel = std::string(kSharedCodeChannelPrefix) + login.code;
    shared_->Subscribe(factory.channel);
  }
  const std::string announcement = PeerAnnouncement(login);

  session.Send(std::make_shared<const std::string>(LoginAcceptedMessage(login)));
  // Taken before the count is raised, so it still tells whether this announcement was already
  // known here or elsewhere.
  const std::set<std::string> present = Present(factory);
  for (const auto& peer : present) {
    if (peer != announcement) {
      session.Send(std::make_shared<const std::string>(PeerOnlineMessage(peer)));
    }
  }
  // A new key starts at 0, so the first login gives 1 and is shared. If another instance already
  // reported the same peer, '+' still goes out, but local clients are not told twice.
  if (++factory.online[announcement] == 1) {
    Share(factory, '+', announcement);
    if (!present.count(announcement)) {
      SendToFactory(factory, &session,
                    std::make_shared<const std::string>(PeerOnlineMessage(announcement)));
    }
  }
  (login.role == PeerRole::kGateway ? factory.gateways : factory.receivers).push_back(&session);
}

void Relay::ForwardData(const ClientSession& gateway,
                        const std::shared_ptr<const std::string>& message) {
  const auto found = factories_.find(gateway.login()->code);
  if (found == factories_.end()) return;
  SendToList(found->second.receivers, message);
  if (shared_) Share(found->second, 'D', *message);
}

// The result counts local gateways only: 0 may still mean that gateways at other instances get the
// command. The bare body is published, and each instance wraps it with WriteCommandMessage for its
// own gateways.
std::size_t Relay::SendWriteCommand(std::string_view code, std::string_view body) {
  const auto found = factories_.find(std::string(code));
  if (shared_) {
    // Gateways of the code may be at other instances even when none is here.
    shared_->Publish(std::string(kSharedCodeChannelPrefix) + std::string(code),
                     SharedMessageText(instance_, 'W', body));
  }
  if (found == factories_.end()) return 0;
  SendToList(found->second.gateways, std::make_shared<const std::string>(WriteCommandMessage(body)));
  return found->second.gateways.size();
}

void Relay::SendToList(const std::vector<ClientSession*>& list,
                       const std::shared_ptr<const std::string>& message) {
  for (ClientSession* session : list) session->Send(message);
}

// A peer known in several places appears once: local {a} with remote {a, b} gives {a, b}.
std::set<std::string> Relay::Present(const Factory& factory) {
  std::set<std::string> present;
  for (const auto& [announcement, count] : factory.online) present.insert(announcement);
  for (const auto& [instance, announcements] : factory.remote) {
    present.insert(announcements.begin(), announcements.end());
  }
  return present;
}

bool Relay::IsPresent(const Factory& factory, const std::string& announcement) {
  if (factory.online.count(announcement)) return true;
  for (const auto& [instance, announcements] : factory.remote) {
    if (announcements.count(announcement)) return true;
  }
  return false;
}

// Replaces what one instance reported and tells local clients only the net difference. If the
// merged set goes from {a, b} to {b, c}, they hear that c came and a left; had a also been on line
// here, it would stay in the set unmentioned.
void Relay::SetRemote(Factory& factory, const std::string& instance,
                      std::set<std::string> announcements) {
  const std::set<std::string> before = Present(factory);
  // Empty sets are not stored, so an entry in `remote` means that the instance has at least one
  // peer under this code.
  if (announcements.empty()) {
    factory.remote.erase(instance);
  } else {
    factory.remote[instance] = std::move(announcements);
  }
  const std::set<std::string> after = Present(factory);
  for (const auto& announcement : after) {
    if (!before.count(announcement)) {
      SendToFactory(factory, nullptr,
                    std::make_shared<const std::string>(PeerOnlineMessage(announcement)));
    }
  }
  for (const auto& announcement : before) {
    if (!after.count(announcement)) {
      SendToFactory(factory, nullptr,
                    std::make_shared<const std::string>(PeerOfflineMessage(announcement)));
    }
  }
}

void Relay::Share(const Factory& factory, char kind, std::string_view body) {
  // Before the subscription is active the others could not answer; the 'S' sent then says all.
  if (!shared_ || !shared_up_ || (!factory.subscribed && kind != 'D')) return;
  shared_->Publish(factory.channel, SharedMessageText(instance_, kind, body));
}

// Joins the announcements with line breaks and none at the end; the 'S' branch of OnSharedMessage
// splits them again. Peers of other instances are left out, since each speaks for itself.
std::string Relay::LocalOnline(const Factory& factory) const {
  std::string lines;
  for (const auto& [announcement, count] : factory.online) {
    if (!lines.empty()) lines += '\n';
    lines += announcement;
  }
  return lines;
}

void Relay::EnableSharing(RedisLink* link, std::string instance) {
  // Only the pointer is kept, so the link must outlive its use here.
  shared_ = link;
  instance_ = std::move(instance);
  shared_->Subscribe(std::string(kSharedInstancesChannel));
}

void Relay::OnSharedConnected() {
  if (shut_down_) return;
  shared_up_ = true;
  // Nobody could be heard while Redis was away: silence until now says nothing.
  const auto now = std::chrono::steady_clock::now();
  // After a 60-second outage the old times would all exceed kInstanceSilence, and the next check
  // would drop instances that are still running.
  for (auto& [instance, heard] : instances_) heard = now;
}

void Relay::OnSharedDisconnected() {
  shared_up_ = false;
  // Each code must be confirmed again after the reconnect, which sends 'S' and '?' once more. The
  // remote peers are kept meanwhile, so a short outage does not make clients see them leave and
  // return.
  for (auto& [code, factory] : factories_) factory.subscribed = false;
}

void Relay::OnSharedSubscribed(const std::string& channel) {
  if (!channel.starts_with(kSharedCodeChannelPrefix) || shut_down_) return;
  const auto found = factories_.find(channel.substr(kSharedCodeChannelPrefix.size()));
  // The last client of the code may have left before the confirmation arrived.
  if (found == factories_.end()) return;
  Factory& factory = found->second;
  factory.subscribed = true;
  Log("shared: code " + found->first + " subscribed");
  // Now the others hear us: tell them what is on line here and ask what is at theirs.
  Share(factory, 'S', LocalOnline(factory));
  Share(factory, '?', {});
}

void Relay::OnSharedMessage(const std::string& channel, const std::string& payload) {
  const auto message = ParseSharedMessage(payload);
  // Redis also delivers to the publisher. Without the instance test, local receivers would get
  // their gateway's data twice.
  if (!message || message->instance == instance_ || shut_down_) return;
  const std::string instance(message->instance);
  if (channel == kSharedInstancesChannel) {
    if (message->kind == 'B') {
      ForgetInstance(instance);
      return;
    }
    instances_[instance] = std::chrono::steady_clock::now();
    if (message->kind == 'A') {
      // The codes it has clients of: whatever we hold of it under another code is past (its
      // clients left while Redis was away, so their going was never heard).
      std::set<std::string_view> codes;
      // With the body "7\n9", a peer set held for this instance under code 8 is dropped. An empty
      // body names no code, so everything held for it goes.
      std::string_view rest = message->body;
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        codes.insert(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      for (auto& [code, factory] : factories_) {
        if (factory.remote.count(instance) && !codes.count(code)) SetRemote(factory, instance, {});
      }
    }
    return;
  }
  if (!channel.starts_with(kSharedCodeChannelPrefix)) return;
  const auto found = factories_.find(channel.substr(kSharedCodeChannelPrefix.size()));
  if (found == factories_.end()) return;
  Factory& factory = found->second;
  // Traffic on a code's channel counts as a sign of life too, whatever its kind.
  instances_[instance] = std::chrono::steady_clock::now();
  const std::string body(message->body);
  switch (message->kind) {
    case 'D':
      // Goes to local receivers only and is not shared again, so data cannot circle between
      // instances.
      SendToList(factory.receivers, std::make_shared<const std::string>(body));
      break;
    case 'W':
      SendToList(factory.gateways, std::make_shared<const std::string>(WriteCommandMessage(body)));
      break;
    case '+': {
      // Works on a copy, because SetRemote needs the old set still in place to find the
      // difference. The count test avoids creating an empty entry through operator[].
      auto announcements = factory.remote.count(instance) ? factory.remote[instance]
                                                          : std::set<std::string>();
      announcements.insert(body);
      SetRemote(factory, instance, std::move(announcements));
      break;
    }
    case '-': {
      auto announcements = factory.remote.count(instance) ? factory.remote[instance]
                                                          : std::set<std::string>();
      announcements.erase(body);
      SetRemote(factory, instance, std::move(announcements));
      break;
    }
    case 'S': {
      // A full list replaces the old one, which repairs any '+' or '-' that was missed. Empty
      // lines are skipped, so an empty body means nobody is on line there.
      std::set<std::string> announcements;
      std::string_view rest = message->body;
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end != 0) announcements.emplace(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      SetRemote(factory, instance, std::move(announcements));
      break;
    }
    case '?':
      // An 'S' is itself never answered, so the exchange ends here.
      Share(factory, 'S', LocalOnline(factory));
      break;
    default:
      break;
  }
}

void Relay::ForgetInstance(const std::string& instance) {
  // Logged only if the instance had been heard from; its peers are taken off line in either case.
  if (instances_.erase(instance)) Log("instance " + instance + " gone");
  for (auto& [code, factory] : factories_) {
    if (factory.remote.count(instance)) SetRemote(factory, instance, {});
  }
}

void Relay::ScheduleAlive() {
  alive_timer_.expires_after(kAlivePeriod);
  alive_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || shut_down_) return;
    // While Redis is away no silence is judged, but the timer keeps running so that the beats
    // resume by themselves.
    if (shared_up_) {
      std::string codes;
      for (const auto& [code, factory] : factories_) {
        if (!codes.empty()) codes += '\n';
        codes += code;
      }
      shared_->Publish(std::string(kSharedInstancesChannel), SharedMessageText(instance_, 'A', codes));
      const auto now = std::chrono::steady_clock::now();
      // ForgetInstance erases from instances_, so the names are copied out first instead of
      // erasing during the walk.
      std::vector<std::string> silent;
      for (const auto& [instance, heard] : instances_) {
        if (now - heard > kInstanceSilence) silent.push_back(instance);
      }
      for (const auto& instance : silent) ForgetInstance(instance);
    }
    ScheduleAlive();
  });
}

void Relay::LeaveSharing() {
  // Lets the others drop our clients at once instead of after five seconds of silence. Call it
  // before the link's Stop, which still sends what was published earlier.
  if (shared_) shared_->Publish(std::string(kSharedInstancesChannel), SharedMessageText(instance_, 'B'));
}

std::vector<std::string> Relay::DescribeClients() const {
  std::vector<std::string> lines;
  for (const auto& [code, factory] : factories_) {
    // Sessions that have not logged in are in neither list and so do not show up.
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
      // With a null `except` everyone under the code gets the message.
      if (session != except) session->Send(message);
    }
  }
}

void Relay::Shutdown() {
  // From here on Attach, the timers and the shared events other than a disconnect do nothing,
  // while Detach still works, so closing sessions can leave in the normal way.
  shut_down_ = true;
  probe_timer_.cancel();
  alive_timer_.cancel();
  // Closing may end a session at once, which detaches it: walk a copy.
  std::vector<std::shared_ptr<ClientSession>> sessions;
  // The copies also keep each session alive through its own Close, even after Detach has removed
  // it from the map.
  for (const auto& [raw, session] : sessions_) sessions.push_back(session);
  for (const auto& session : sessions) session->Close("data centre shutting down");
}

}  // namespace datacentre
