/*
 * Runs a publishing and a subscribing Redis connection on a thread of its own and makes them again
 * after a failure. The public methods post to that thread, where State does the work without
 * locks; what Redis delivers is posted back to the owner's executor. Both connections live and die
 * together: once both are up, State sends the remembered subscriptions, and when either fails it
 * closes both and arms a timer for the next attempt. Stop lets waiting publications drain for a
 * limited time before it ends the thread.
 */
#include "tools/datacentre/redis_link.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <hiredis/hiredis.h>

#include <array>
#include <chrono>
#include <future>
#include <set>
#include <vector>

#include "tools/datacentre/log.h"

namespace datacentre {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kRetryPeriod = std::chrono::milliseconds(500);
constexpr auto kStopPatience = std::chrono::seconds(1);
// Beyond this much waiting to be written, publishing drops messages instead of taking memory.
constexpr std::size_t kMaxPendingBytes = 64 * 1024 * 1024;

// One command in the Redis protocol, as hiredis writes it.
std::string Command(std::initializer_list<std::string_view> words) {
  // Words go by pointer and length, so a payload may hold spaces, line breaks or zero bytes.
  // {"SUBSCRIBE", "ab"} becomes an array of two strings, of 9 and 2 bytes.
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto word : words) {
    argv.push_back(word.data());
    lengths.push_back(word.size());
  }
  char* formatted = nullptr;
  const int length =
      redisFormatCommandArgv(&formatted, static_cast<int>(argv.size()), argv.data(), lengths.data());
  std::string command;
  // A negative length means hiredis could not format the command; the result is then empty.
  if (length > 0) command.assign(formatted, static_cast<std::size_t>(length));
  redisFreeCommand(formatted);
  return command;
}

// The view points into the reply and dies with it, so copy what must outlive the callback. Other
// reply types, such as the integer in a subscribe confirmation, give an empty view.
std::string_view Text(const redisReply* reply) {
  if (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS) return {};
  return {reply->str, reply->len};
}

}  // namespace

// One TCP connection to the server: writes go out in batches (whatever was queued while the last
// write was under way), replies are parsed and handed over, or read and dropped.
class RedisLink::Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `on_reply` null: replies are read and dropped (the publishing connection's counts).
  Connection(asio::io_context& io, std::function<void(const redisReply&)> on_reply,
             std::function<void(const std::string&)> on_error)
      : socket_(io), on_reply_(std::move(on_reply)), on_error_(std::move(on_error)) {
    // A null reader_ is what tells Read to drop the bytes unparsed.
    if (on_reply_) reader_ = redisReaderCreate();
  }
  ~Connection() {
    if (reader_) redisReaderFree(reader_);
  }

  void Connect(const tcp::resolver::results_type& endpoints, std::function<void()> on_connected) {
    asio::async_connect(socket_, endpoints,
                        [self = shared_from_this(), on_connected = std::move(on_connected)](
                            boost::system::error_code ec, const tcp::endpoint&) {
                          // Close makes outstanding operations finish with an error, but their
                          // handlers still run; this test, repeated in the other handlers, keeps
                          // them from acting on a connection already given up.
                          if (self->closed_) return;
                          if (ec) {
                            self->Fail("cannot connect: " + ec.message());
                            return;
                          }
                          boost::system::error_code ignored;
                          // Without this a small command could sit in the kernel until the server
                          // acknowledged the one before.
                          self->socket_.set_option(tcp::no_delay(true), ignored);
                          // The publishing connection reads too: its replies must be drained, and
                          // reading is how a loss is noticed while nothing is being sent.
                          self->Read();
                          on_connected();
                        });
  }

  // At most one async_write runs at a time. Three commands sent during a write gather in out_ and
  // leave together in the next one.
  void Send(std::string_view bytes) {
    if (closed_) return;
    out_.append(bytes);
    if (!writing_) Write();
  }

  // Bytes handed to the socket count until their write completes, so zero means that nothing is
  // left to write here.
  std::size_t pending() const { return out_.size() + sending_.size(); }

  void Close() {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void Write() {
    writing_ = true;
    // async_write refers to the memory of sending_, which must stay untouched until the handler
    // runs; Send therefore appends to out_ only. Swapping also lets the two strings reuse their
    // capacity.
    sending_.swap(out_);
    out_.clear();
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        self->writing_ = false;
                        self->sending_.clear();
                        if (self->closed_) return;
                        if (ec) {
                          self->Fail("write failed: " + ec.message());
                          return;
                        }
                        if (!self->out_.empty()) self->Write();
                      });
  }

  void Read() {
    socket_.async_read_some(
        asio::buffer(in_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
          if (self->closed_) return;
          if (ec) {
            self->Fail("connection lost: " + ec.message());
            return;
          }
          if (self->reader_) {
            if (redisReaderFeed(self->reader_, self->in_.data(), n) != REDIS_OK) {
              self->Fail("bad reply");
              return;
            }
            void* reply = nullptr;
            // A reply cut off by the end of a read gives REDIS_OK with a null pointer; its bytes
            // stay in the reader until the next read completes it. One read may also hold several
            // replies.
            while (!self->closed_ && redisReaderGetReply(self->reader_, &reply) == REDIS_OK &&
                   reply != nullptr) {
              self->on_reply_(*static_cast<redisReply*>(reply));
              freeReplyObject(reply);
              reply = nullptr;
            }
            // After a protocol error the reader cannot find the start of the next reply, so the
            // connection is given up.
            if (self->reader_->err) {
              self->Fail(std::string("bad reply: ") + self->reader_->errstr);
              return;
            }
          }
          if (!self->closed_) self->Read();
        });
  }

  // Closing first makes the report happen once, even when a read and a write fail together.
  // on_error_ may drop State's pointer to this connection; the running handler's `self` keeps it
  // alive.
  void Fail(const std::string& reason) {
    if (closed_) return;
    Close();
    on_error_(reason);
  }

  tcp::socket socket_;
  const std::function<void(const redisReply&)> on_reply_;
  const std::function<void(const std::string&)> on_error_;
  redisReader* reader_ = nullptr;
  std::array<char, 64 * 1024> in_;
  std::string out_;      // queued, not yet being written
  std::string sending_;  // being written
  bool writing_ = false;
  bool closed_ = false;
};

// Everything of the link that lives on its thread.
struct RedisLink::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, std::string host, std::uint16_t port, asio::any_io_executor owner,
        Events events)
      : io(io),
        host(std::move(host)),
        port(port),
        owner(std::move(owner)),
        events(std::move(events)),
        retry(io) {}

  void Connect() {
    // A retry timer may have expired just before Stop cancelled it, with its handler already
    // queued.
    if (stopping) return;
    ++attempt;
    pub_up = sub_up = false;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    // This call blocks, which holds up only the link's own thread.
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) {
      Lost("cannot resolve " + host + ": " + ec.message());
      return;
    }
    // The weak pointer avoids a cycle, since State owns the connections that hold this callback.
    // The attempt is captured by value: a report from attempt 3 is ignored once attempt 4 has
    // begun.
    const auto on_error = [weak = weak_from_this(), attempt = attempt](const std::string& reason) {
      if (auto self = weak.lock(); self && self->attempt == attempt) self->Lost(reason);
    };
    pub = std::make_shared<Connection>(io, nullptr, on_error);
    sub = std::make_shared<Connection>(
        io,
        [weak = weak_from_this()](const redisReply& reply) {
          if (auto self = weak.lock()) self->OnSubscriberReply(reply);
        },
        on_error);
    // Whichever connection comes up second calls Up. The bare `this` holds because RedisLink keeps
    // the State until its thread has ended.
    pub->Connect(endpoints, [this] {
      pub_up = true;
      if (sub_up) Up();
    });
    sub->Connect(endpoints, [this] {
      sub_up = true;
      if (pub_up) Up();
    });
  }

  void Up() {
    up = true;
    failure_logged = false;
    Log("redis: connected to " + host + ":" + std::to_string(port) +
        (dropped ? ", " + std::to_string(dropped) + " messages lost meanwhile" : ""));
    dropped = 0;
    // Posted before the subscriptions are sent, so the owner's `connected` is queued ahead of any
    // `subscribed` of this connection.
    ToOwner(events.connected);
    for (const auto& channel : channels) sub->Send(Command({"SUBSCRIBE", channel}));
  }

  // One failed connection takes the other down, so `up` implies that both pub and sub exist.
  // `disconnected` is posted only if `up` was set, and failed attempts are logged once until the
  // link is up again.
  void Lost(const std::string& reason) {
    if (pub) pub->Close();
    if (sub) sub->Close();
    pub.reset();
    sub.reset();
    if (up) {
      up = false;
      Log("redis: " + reason + "; connecting again every " +
          std::to_string(kRetryPeriod.count()) + " ms");
      ToOwner(events.disconnected);
    } else if (!failure_logged) {
      failure_logged = true;
      Log("redis: " + host + ":" + std::to_string(port) + ": " + reason +
          "; trying again every " + std::to_string(kRetryPeriod.count()) + " ms");
    }
    if (stopping) return;
    retry.expires_after(kRetryPeriod);
    retry.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (auto self = weak.lock(); self && !ec) self->Connect();
    });
  }

  // Replies on the subscribed connection: ["message", channel, payload], ["subscribe", channel, n].
  void OnSubscriberReply(const redisReply& reply) {
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements < 3) return;
    const std::string_view kind = Text(reply.element[0]);
    const std::string_view channel = Text(reply.element[1]);
    if (kind == "message") {
      const std::string_view payload = Text(reply.element[2]);
      if (events.message) {
        // Read frees the reply as soon as this returns, so the posted handler carries copies.
        asio::post(owner, [message = events.message, channel = std::string(channel),
                           payload = std::string(payload)] { message(channel, payload); });
      }
    } else if (kind == "subscribe" && channels.count(std::string(channel)) && events.subscribed) {
      // A confirmation for a channel unsubscribed in the meantime is not reported, as `channels`
      // no longer holds it.
      asio::post(owner, [subscribed = events.subscribed, channel = std::string(channel)] {
        subscribed(channel);
      });
    }
  }

  void ToOwner(const std::function<void()>& event) {
    if (event) asio::post(owner, event);
  }

  void Publish(const std::string& channel, const std::string& payload) {
    // `up` has to be tested first: pub is null between attempts. The limit is checked before the
    // new command is added, so the backlog can pass 64 MiB by one command.
    if (!up || stopping || pub->pending() > kMaxPendingBytes) {
      ++dropped;
      return;
    }
    pub->Send(Command({"PUBLISH", channel, payload}));
  }

  void Subscribe(const std::string& channel) {
    // The set remembers the channel even while the link is down, and Up sends it later.
    // Subscriptions are not counted: after two Subscribe calls one Unsubscribe ends it.
    if (!channels.insert(channel).second) return;
    if (up) sub->Send(Command({"SUBSCRIBE", channel}));
  }

  void Unsubscribe(const std::string& channel) {
    if (channels.erase(channel) == 0) return;
    if (up) sub->Send(Command({"UNSUBSCRIBE", channel}));
  }

  // Waits until what was published is written, or the patience is over; then ends the thread.
  void FinishStop(std::chrono::steady_clock::time_point deadline) {
    // Looks again every 10 ms. A connection lost meanwhile clears `up`, which ends the wait early.
    if (up && pub && pub->pending() > 0 && std::chrono::steady_clock::now() < deadline) {
      retry.expires_after(std::chrono::milliseconds(10));
      retry.async_wait([self = shared_from_this(), deadline](boost::system::error_code) {
        self->FinishStop(deadline);
      });
      return;
    }
    if (pub) pub->Close();
    if (sub) sub->Close();
    // Needed to make run() return, as the work guard would otherwise keep it going.
    io.stop();
  }

  asio::io_context& io;
  const std::string host;
  const std::uint16_t port;
  const asio::any_io_executor owner;
  const Events events;
  asio::steady_timer retry;
  std::set<std::string> channels;  // the subscriptions asked for
  std::shared_ptr<Connection> pub;
  std::shared_ptr<Connection> sub;
  int attempt = 0;  // errors of the connections of earlier attempts are not this one's
  bool pub_up = false;
  bool sub_up = false;
  bool up = false;
  bool failure_logged = false;
  bool stopping = false;
  std::uint64_t dropped = 0;  // messages published while the server was away or too far behind
};

RedisLink::RedisLink(std::string host, std::uint16_t port, asio::any_io_executor owner,
                     Events events)
    : state_(std::make_shared<State>(io_, std::move(host), port, std::move(owner),
                                     std::move(events))) {
  asio::post(io_, [state = state_] { state->Connect(); });
  thread_ = std::thread([this] {
    // Keeps run() from returning at a moment when no handler or operation is outstanding.
    auto work = asio::make_work_guard(io_);
    io_.run();
  });
}

RedisLink::~RedisLink() { Stop(); }

void RedisLink::Publish(std::string channel, std::string payload) {
  // With one thread running io_, handlers posted by one caller run in order; what it published
  // before Stop reaches the connection before FinishStop looks at the backlog.
  asio::post(io_, [state = state_, channel = std::move(channel), payload = std::move(payload)] {
    state->Publish(channel, payload);
  });
}

void RedisLink::Subscribe(std::string channel) {
  asio::post(io_, [state = state_, channel = std::move(channel)] { state->Subscribe(channel); });
}

void RedisLink::Unsubscribe(std::string channel) {
  asio::post(io_, [state = state_, channel = std::move(channel)] { state->Unsubscribe(channel); });
}

void RedisLink::Stop() {
  // A second call, such as the destructor's after an explicit Stop, finds the thread joined and
  // does nothing. Never call this on the link's own thread, which cannot join itself.
  if (!thread_.joinable()) return;
  asio::post(io_, [state = state_] {
    state->stopping = true;
    state->retry.cancel();
    state->FinishStop(std::chrono::steady_clock::now() + kStopPatience);
  });
  thread_.join();
  // Handlers still queued hold the state; they go with the io_context, on this thread.
}

}  // namespace datacentre
