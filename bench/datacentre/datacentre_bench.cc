// Load benchmark of the reference data centre: starts it (or uses one already running on
// loopback), logs in gateways and receivers under several codes, lets the gateways send data
// messages at a set rate (or as fast as they can), and checks that every receiver got every message
// of its code's gateways, in order. Prints the forwarding rate and the end-to-end latency; with
// --tls over wss, with --compare-tls over ws and then over wss against the same data centre, and
// the time of a TLS handshake. Plain ws goes through a client of the bench's own on a bare socket
// (ws_frames.h), so that the generator costs less than the data centre it drives; wss, and ws
// when it is put beside wss, through Beast's websocket client.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <mosquitto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/datacentre/ws_frames.h"
#include "tools/datacentre/tests/datacentre_process.h"
#include "tools/datacentre/tests/redis_server.h"
#include "tools/datacentre/tests/test_certificates.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

struct Settings {
  std::string datacentre = DATACENTRE_EXE;
  std::optional<std::uint16_t> connect_port;  // a data centre already running on 127.0.0.1
  int codes = 20;
  int gateways_per_code = 5;
  int receivers_per_code = 5;
  int messages_per_gateway = 500;
  double rate = 2000;  // data messages per second from all gateways together; 0 = flat out
  std::size_t payload_bytes = 2000;
  int probe_seconds = 1;
  int time_limit_seconds = 120;
  enum class Transport { kPlain, kTls, kCompare } transport = Transport::kPlain;
  int handshakes = 200;  // TLS handshakes timed one after the other
  // What relays: one data centre, two sharing through a Redis of the bench's own, or mosquitto
  // (the same messages as MQTT QoS 0 publishes to a topic per code).
  enum class Relay { kOne, kTwoWithRedis, kMosquitto } relay = Relay::kOne;
  // Plain ws through Beast's websocket client instead of the bench's own (--compare-tls does so
  // for its ws half, so that ws and wss are compared through the same kind of client).
  bool beast_ws = false;
};

const char kUsage[] =
    "usage: datacentre_bench [options]\n"
    "  --codes N               codes (factories) (default 20)\n"
    "  --gateways-per-code N   (default 5)\n"
    "  --receivers-per-code N  (default 5)\n"
    "  --messages N            data messages per gateway (default 500)\n"
    "  --rate R                data messages per second from all gateways; 0 = flat out (default 2000)\n"
    "  --payload-bytes N       size of the data message payload (default 2000)\n"
    "  --probe-seconds S       keep-alive period of the started data centre (default 1)\n"
    "  --time-limit S          give up after S seconds (default 120)\n"
    "  --datacentre PATH       data centre program to start\n"
    "  --connect PORT          use a data centre already listening on 127.0.0.1:PORT (plain)\n"
    "  --tls                   over wss (certificates made for the run with openssl)\n"
    "  --compare-tls           over ws, then over wss, against the same data centre; both\n"
    "                          through Beast's websocket client, so that they compare fairly\n"
    "  --beast-ws              plain ws through Beast's websocket client too, not the bench's\n"
    "                          own (a bare socket, frames parsed in place, gathered writes)\n"
    "  --handshakes N          TLS handshakes timed one after the other (default 200; 0 = none)\n"
    "  --two-instances         two data centres sharing through a redis-server of the bench's own;\n"
    "                          the clients alternate between them\n"
    "  --mosquitto             Debian's mosquitto relays instead, through libmosquitto (QoS 0, a\n"
    "                          topic per code, the same messages)\n";

bool ParseSettings(int argc, char** argv, Settings* settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (name == "--two-instances" || name == "--mosquitto") {
      settings->relay = name == "--mosquitto" ? Settings::Relay::kMosquitto
                                              : Settings::Relay::kTwoWithRedis;
      continue;
    }
    if (name == "--beast-ws") {
      settings->beast_ws = true;
      continue;
    }
    if (name == "--tls" || name == "--compare-tls") {
      settings->transport =
          name == "--tls" ? Settings::Transport::kTls : Settings::Transport::kCompare;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string_view value = argv[++i];
    double number = 0;
    if (name != "--datacentre") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (ec != std::errc() || end != value.data() + value.size() || number < 0) return false;
    }
    if (name == "--datacentre") settings->datacentre = value;
    else if (name == "--connect" && number >= 1 && number <= 65535)
      settings->connect_port = static_cast<std::uint16_t>(number);
    else if (name == "--codes" && number >= 1) settings->codes = static_cast<int>(number);
    else if (name == "--gateways-per-code" && number >= 1)
      settings->gateways_per_code = static_cast<int>(number);
    else if (name == "--receivers-per-code" && number >= 1)
      settings->receivers_per_code = static_cast<int>(number);
    else if (name == "--messages" && number >= 1)
      settings->messages_per_gateway = static_cast<int>(number);
    else if (name == "--rate") settings->rate = number;
    else if (name == "--payload-bytes" && number >= 32)
      settings->payload_bytes = static_cast<std::size_t>(number);
    else if (name == "--probe-seconds" && number >= 1)
      settings->probe_seconds = static_cast<int>(number);
    else if (name == "--time-limit" && number >= 1)
      settings->time_limit_seconds = static_cast<int>(number);
    else if (name == "--handshakes") settings->handshakes = static_cast<int>(number);
    else return false;
  }
  // A data centre of our own is needed for TLS: its certificate comes from this run.
  if (settings->relay != Settings::Relay::kOne &&
      (settings->connect_port || settings->transport != Settings::Transport::kPlain)) {
    return false;
  }
  return !(settings->connect_port && settings->transport != Settings::Transport::kPlain);
}

double Percentile(std::vector<std::int64_t>& sorted, double fraction);

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

class Bench;

// One gateway or receiver connection, as the bench sees it. Everything runs on the bench's one I/O
// thread.
class Client {
 public:
  Client(bool gateway, int code, int index, int id)
      : gateway_(gateway), code_("B" + std::to_string(code)),
        user_((gateway ? "g" : "r") + std::to_string(index)), id_(id) {}
  virtual ~Client() = default;

  virtual void Start(const asio::ip::tcp::endpoint& endpoint) = 0;
  // Gateway: one more data message to send, numbered in order.
  virtual void QueueData() = 0;
  virtual void Close() = 0;

  bool gateway() const { return gateway_; }
  const std::string& code() const { return code_; }
  int id() const { return id_; }
  int data_handed_out() const { return next_data_sequence_ + data_queued_; }

  // Receiver's account: the next sequence number expected from each gateway, by client id.
  std::vector<long> next_sequence;
  long out_of_order = 0;

 protected:
  // A message from the data centre: the answer to the login, a keep-alive probe, data for a
  // receiver, or news of peers (ignored).
  void OnDataCentreMessage(Bench& bench, std::string_view text);
  // Answers the data centre's keep-alive probe.
  virtual void AnswerProbe() {}

  const bool gateway_;
  const std::string code_;
  const std::string user_;
  const int id_;
  int data_queued_ = 0;  // gateway: data messages to build when their turn to go comes
  int next_data_sequence_ = 0;
};

// The client over `NextLayer`: a TCP stream (ws) or a TLS stream over one (wss).
template <class NextLayer>
class StreamClient : public Client, public std::enable_shared_from_this<StreamClient<NextLayer>> {
 public:
  static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

  template <class... Transport>
  StreamClient(asio::io_context& io, Bench& bench, bool gateway, int code, int index, int id,
               Transport&... transport)
      : Client(gateway, code, index, id), ws_(io, transport...), bench_(bench) {}

  void Start(const asio::ip::tcp::endpoint& endpoint) override;
  void QueueData() override {
    ++data_queued_;
    if (!writing_) WriteNext();
  }
  void Close() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void AnswerProbe() override { Send("192"); }
  void Upgrade(const asio::ip::tcp::endpoint& endpoint);
  void Send(std::string text);
  void WriteNext();
  void ReadNext();

  websocket::stream<NextLayer> ws_;
  Bench& bench_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
};

class Bench {
 public:
  // `tls` null: over ws; otherwise over wss with that client context.
  Bench(const Settings& settings, asio::ssl::context* tls);

  // Called once when the run is over, before the bench closes its connections.
  std::function<void()> on_finish;
  // Called once all clients are logged in, before the first data message (on the I/O thread; it
  // may wait, nothing flows yet).
  std::function<void()> before_sending;

  // Returns the process exit code: 0 when every message arrived, in order and unchanged.
  // The clients take the ports in turn.
  int Run(const std::vector<std::uint16_t>& ports);

  void OnLoggedIn();
  void OnDataSent(Client& gateway);
  void OnData(Client& receiver, std::string_view text);
  void OnFailure(const Client& client, const std::string& what);
  // A client's read loop has ended; once all have, after the finish, the run is over.
  void OnReadEnded();
  const std::string& padding() const { return padding_; }

 private:
  // True when a data message is whole and from a gateway of the receiver's code; its place in
  // its gateway's order is checked whenever the gateway is known.
  bool CheckData(Client& receiver, std::string_view text, std::int64_t now);
  void StartSending();
  void Pace();
  void CheckDone();
  void Finish(const char* reason);
  void Report() const;

  const Settings settings_;
  asio::ssl::context* const tls_;
  asio::io_context io_;
  asio::steady_timer pacing_;
  asio::steady_timer limit_;
  std::vector<std::shared_ptr<Client>> clients_;
 public:
  // Figures of the run, for the comparison of ws and wss.
  double forwarded_per_second = 0;
  double latency_p99_ms = 0;
  double data_centre_us_per_message = 0;
  long received() const { return received_; }
 private:
  std::vector<Client*> gateways_;
  std::vector<Client*> receivers_;
  std::string padding_;
  int logged_in_ = 0;
  long total_to_send_ = 0;
  long handed_out_ = 0;
  long sent_ = 0;
  long expected_ = 0;
  long received_ = 0;
  long damaged_ = 0;
  long failures_ = 0;
  std::size_t reads_ended_ = 0;
  std::vector<std::int64_t> latencies_;
  Clock::time_point first_send_;
  Clock::time_point last_send_;
  Clock::time_point last_receive_;
  std::string end_reason_;
};

template <class NextLayer>
void StreamClient<NextLayer>::Start(const asio::ip::tcp::endpoint& endpoint) {
  beast::get_lowest_layer(ws_).async_connect(
      endpoint, [self = this->shared_from_this(), endpoint](beast::error_code ec) {
        if (ec) return self->bench_.OnFailure(*self, "connect: " + ec.message());
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().set_option(asio::ip::tcp::no_delay(true),
                                                               ignored);
        if constexpr (kTls) {
          SSL_set_tlsext_host_name(self->ws_.next_layer().native_handle(), "localhost");
          self->ws_.next_layer().async_handshake(
              asio::ssl::stream_base::client, [self, endpoint](beast::error_code ec) {
                if (ec) return self->bench_.OnFailure(*self, "TLS handshake: " + ec.message());
                self->Upgrade(endpoint);
              });
        } else {
          self->Upgrade(endpoint);
        }
      });
}

template <class NextLayer>
void StreamClient<NextLayer>::Upgrade(const asio::ip::tcp::endpoint& endpoint) {
  ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::sec_websocket_protocol, "chat");
  }));
  ws_.auto_fragment(false);
  ws_.read_message_max(64 * 1024 * 1024);
  ws_.async_handshake(
      "127.0.0.1:" + std::to_string(endpoint.port()), "/test",
      [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->bench_.OnFailure(*self, "upgrade: " + ec.message());
        self->ws_.text(true);
        self->Send(self->gateway_ ? "008CL^FT" + self->code_ + "?" + self->user_ + "~"
                                  : "009FT" + self->code_ + "?" + self->user_ + "~" +
                                        self->code_);
        self->ReadNext();
      });
}

template <class NextLayer>
void StreamClient<NextLayer>::Send(std::string text) {
  outbox_.push_back(std::move(text));
  if (!writing_) WriteNext();
}

template <class NextLayer>
void StreamClient<NextLayer>::WriteNext() {
  if (outbox_.empty() && data_queued_ > 0) {
    // Built now, so the time stamp says when the message left the gateway.
    std::string message = "2CL^FT" + code_ + "?" + user_ + "|8" + std::to_string(NowNanoseconds()) +
                          ":" + std::to_string(id_) + ":" + std::to_string(next_data_sequence_++) +
                          ":";
    message += bench_.padding();
    message += "$$";
    --data_queued_;
    outbox_.push_back(std::move(message));
  }
  if (outbox_.empty()) return;
  writing_ = true;
  const bool data = outbox_.front().front() == '2';
  ws_.async_write(asio::buffer(outbox_.front()),
                  [self = this->shared_from_this(), data](beast::error_code ec, std::size_t) {
                    self->writing_ = false;
                    if (ec) return self->bench_.OnFailure(*self, "send: " + ec.message());
                    self->outbox_.pop_front();
                    // OnDataSent may queue the next message and start its write already.
                    if (data) self->bench_.OnDataSent(*self);
                    if (!self->writing_) self->WriteNext();
                  });
}

template <class NextLayer>
void StreamClient<NextLayer>::ReadNext() {
  ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->bench_.OnReadEnded();
      return self->bench_.OnFailure(*self, "read: " + ec.message());
    }
    const std::string text = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    self->OnDataCentreMessage(self->bench_, text);
    self->ReadNext();
  });
}

void Client::OnDataCentreMessage(Bench& bench, std::string_view text) {
  const auto bar = text.find('|');
  const char kind = bar != std::string_view::npos && bar + 1 < text.size() ? text[bar + 1] : 0;
  switch (kind) {
    case '0':
      bench.OnLoggedIn();
      break;
    case '9':
      AnswerProbe();
      break;
    case '8':
      if (!gateway_) bench.OnData(*this, text.substr(bar + 2));
      break;
    default:  // peers on and off line
      break;
  }
}

// Plain ws on a bare TCP socket, for the bench's cheapest path: reads go into one large buffer
// and every complete frame in it is handled in place (ws_frames.h); a gateway sends all the frames
// queued while its last write was out with one gathered write.
class PlainClient : public Client,
                    public datacentre_bench::ServerFrameReader::Handler,
                    public std::enable_shared_from_this<PlainClient> {
 public:
  PlainClient(asio::io_context& io, Bench& bench, bool gateway, int code, int index, int id)
      : Client(gateway, code, index, id), socket_(io), bench_(bench), reader_(kMaxMessage),
        data_header_("2CL^FT" + code_ + "?" + user_ + "|8") {
    RAND_bytes(reinterpret_cast<unsigned char*>(&mask_state_), sizeof mask_state_);
    mask_state_ |= 1;  // xorshift never leaves zero
  }

  void Start(const asio::ip::tcp::endpoint& endpoint) override {
    socket_.async_connect(endpoint, [self = shared_from_this(), endpoint](beast::error_code ec) {
      if (ec) return self->bench_.OnFailure(*self, "connect: " + ec.message());
      beast::error_code ignored;
      self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
      self->Upgrade(endpoint);
    });
  }
  void QueueData() override {
    ++data_queued_;
    if (!writing_) WriteNext();
  }
  void Close() override {
    beast::error_code ignored;
    socket_.close(ignored);
  }

 private:
  static constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;
  static constexpr std::size_t kReadBuffer = 256 * 1024;
  static constexpr std::size_t kLeastRoom = 64 * 1024;  // less free space at the end: compact

  void AnswerProbe() override { QueueFrame(datacentre_bench::Opcode::kText, "192"); }

  void Upgrade(const asio::ip::tcp::endpoint& endpoint) {
    unsigned char nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    unsigned char key[32];
    key_.assign(reinterpret_cast<const char*>(key),
                static_cast<std::size_t>(EVP_EncodeBlock(key, nonce, sizeof nonce)));
    request_ = datacentre_bench::UpgradeRequest("127.0.0.1:" + std::to_string(endpoint.port()),
                                                "/test", key_);
    in_.resize(kReadBuffer);
    asio::async_write(socket_, asio::buffer(request_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->bench_.OnFailure(*self, "upgrade: " + ec.message());
                        self->ReadUpgradeReply();
                      });
  }

  void ReadUpgradeReply() {
    socket_.async_read_some(
        asio::buffer(in_.data() + in_end_, in_.size() - in_end_),
        [self = shared_from_this()](beast::error_code ec, std::size_t size) {
          if (ec) return self->bench_.OnFailure(*self, "upgrade: " + ec.message());
          self->in_end_ += size;
          const std::string_view got(self->in_.data(), self->in_end_);
          const std::size_t end = datacentre_bench::UpgradeReplyEnd(got);
          if (end == std::string_view::npos) {
            if (self->in_end_ == self->in_.size()) {
              return self->bench_.OnFailure(*self, "upgrade: no end to the reply's header");
            }
            return self->ReadUpgradeReply();
          }
          std::string error;
          if (!datacentre_bench::CheckUpgradeReply(got.substr(0, end), self->key_, &error)) {
            return self->bench_.OnFailure(*self, "upgrade: " + error);
          }
          self->in_begin_ = end;
          self->QueueFrame(datacentre_bench::Opcode::kText,
                           self->gateway_ ? "008CL^FT" + self->code_ + "?" + self->user_ + "~"
                                          : "009FT" + self->code_ + "?" + self->user_ + "~" +
                                                self->code_);
          // Frames may have come right behind the reply.
          self->HandleFrames();
        });
  }

  void ReadNext() {
    socket_.async_read_some(asio::buffer(in_.data() + in_end_, in_.size() - in_end_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t size) {
                              if (ec) {
                                self->bench_.OnReadEnded();
                                return self->bench_.OnFailure(*self, "read: " + ec.message());
                              }
                              self->in_end_ += size;
                              self->HandleFrames();
                            });
  }

  void HandleFrames() {
    using Result = datacentre_bench::ServerFrameReader::Result;
    std::size_t used = 0;
    std::size_t needed = 0;
    const Result result = reader_.Read(std::string_view(in_.data() + in_begin_, in_end_ - in_begin_),
                                       *this, &used, &needed);
    in_begin_ += used;
    if (result == Result::kFailed) {
      bench_.OnReadEnded();
      return bench_.OnFailure(*this, "read: " + reader_.error());
    }
    if (result == Result::kClosed) return bench_.OnReadEnded();  // OnClose has told the bench
    if (in_begin_ == in_end_) {
      in_begin_ = in_end_ = 0;
    } else if (in_.size() - in_end_ < kLeastRoom || in_begin_ + needed > in_.size()) {
      // The start of a frame: to the front, and room for all of it.
      std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
      in_end_ -= in_begin_;
      in_begin_ = 0;
      if (needed + kLeastRoom > in_.size()) in_.resize(needed + kLeastRoom);
    }
    ReadNext();
  }

  // ServerFrameReader::Handler
  void OnMessage(std::string_view message) override { OnDataCentreMessage(bench_, message); }
  void OnPing(std::string_view payload) override {
    QueueFrame(datacentre_bench::Opcode::kPong, payload);
  }
  void OnClose(std::uint16_t code, std::string_view reason) override {
    const char status[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
    QueueFrame(datacentre_bench::Opcode::kClose,
               code == 1005 ? std::string_view() : std::string_view(status, 2));
    bench_.OnFailure(*this, "closed by the data centre: " + std::to_string(code) + " " +
                                std::string(reason));
  }

  std::uint32_t NextMask() {
    mask_state_ ^= mask_state_ << 13;
    mask_state_ ^= mask_state_ >> 7;
    mask_state_ ^= mask_state_ << 17;
    return static_cast<std::uint32_t>(mask_state_ >> 16);
  }

  // A frame string to fill, taken from those already sent so that its capacity is reused.
  std::string& NewFrame() {
    if (spare_.empty()) {
      outbox_.emplace_back();
    } else {
      outbox_.push_back(std::move(spare_.back()));
      spare_.pop_back();
      outbox_.back().clear();
    }
    return outbox_.back();
  }

  void QueueFrame(datacentre_bench::Opcode opcode, std::string_view payload) {
    datacentre_bench::AppendClientFrame(&NewFrame(), opcode, {payload}, NextMask());
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    // Data messages are built when their write starts, so the time stamp says when the message
    // left the gateway.
    while (data_queued_ > 0) {
      char numbers[72];
      char* const end = numbers + sizeof numbers;
      char* at = std::to_chars(numbers, end, NowNanoseconds()).ptr;
      *at++ = ':';
      at = std::to_chars(at, end, id_).ptr;
      *at++ = ':';
      at = std::to_chars(at, end, next_data_sequence_++).ptr;
      *at++ = ':';
      datacentre_bench::AppendClientFrame(
          &NewFrame(), datacentre_bench::Opcode::kText,
          {data_header_, std::string_view(numbers, static_cast<std::size_t>(at - numbers)),
           bench_.padding(), "$$"},
          NextMask());
      --data_queued_;
      ++data_in_write_;
    }
    if (outbox_.empty()) return;
    writing_ = true;
    sending_.swap(outbox_);
    buffers_.clear();
    for (const std::string& frame : sending_) buffers_.push_back(asio::buffer(frame));
    asio::async_write(socket_, buffers_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->writing_ = false;
                          return self->bench_.OnFailure(*self, "send: " + ec.message());
                        }
                        for (std::string& frame : self->sending_) {
                          self->spare_.push_back(std::move(frame));
                        }
                        self->sending_.clear();
                        // OnDataSent may hand out the next message: it goes with the next write.
                        const int data = std::exchange(self->data_in_write_, 0);
                        for (int i = 0; i < data; ++i) self->bench_.OnDataSent(*self);
                        self->writing_ = false;
                        self->WriteNext();
                      });
  }

  asio::ip::tcp::socket socket_;
  Bench& bench_;
  datacentre_bench::ServerFrameReader reader_;
  const std::string data_header_;  // what every data message of this gateway starts with
  std::string key_;                // Sec-WebSocket-Key of the upgrade
  std::string request_;
  std::vector<char> in_;  // bytes read: [in_begin_, in_end_) not handled yet
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  std::uint64_t mask_state_ = 0;
  std::vector<std::string> outbox_;   // frames waiting for the next write
  std::vector<std::string> sending_;  // frames of the write under way
  std::vector<asio::const_buffer> buffers_;
  std::vector<std::string> spare_;
  int data_in_write_ = 0;  // data messages among sending_
  bool writing_ = false;
};

// The same client through libmosquitto: MQTT QoS 0, a topic per code, the data message's text as
// the payload. The library's socket is driven from the bench's I/O thread.
class MqttClient : public Client, public std::enable_shared_from_this<MqttClient> {
 public:
  MqttClient(asio::io_context& io, Bench& bench, bool gateway, int code, int index, int id)
      : Client(gateway, code, index, id), io_(io), bench_(bench), socket_(io), misc_(io) {}
  ~MqttClient() override {
    if (socket_.is_open()) socket_.release();
    if (mosq_) mosquitto_destroy(mosq_);
  }

  void Start(const asio::ip::tcp::endpoint& endpoint) override {
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, [](mosquitto* mosq, void* self, int rc) {
      auto* client = static_cast<MqttClient*>(self);
      if (rc != 0) return client->bench_.OnFailure(*client, "refused by the broker");
      if (client->gateway_) {
        client->bench_.OnLoggedIn();
      } else {
        mosquitto_subscribe(mosq, nullptr, client->code_.c_str(), 0);
      }
    });
    mosquitto_subscribe_callback_set(
        mosq_, [](mosquitto*, void* self, int, int, const int*) {
          static_cast<MqttClient*>(self)->bench_.OnLoggedIn();
        });
    mosquitto_message_callback_set(
        mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
          auto* client = static_cast<MqttClient*>(self);
          const std::string_view text(static_cast<const char*>(message->payload),
                                      static_cast<std::size_t>(message->payloadlen));
          const auto data = text.find("|8");
          if (data != std::string_view::npos) client->bench_.OnData(*client, text.substr(data + 2));
        });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
      auto* client = static_cast<MqttClient*>(self);
      client->publishing_ = false;
      client->bench_.OnDataSent(*client);
      // Not from inside the library's call: the next publish goes after it returns.
      asio::post(client->io_, [weak = client->weak_from_this()] {
        if (auto me = weak.lock()) me->PublishNext();
      });
    });
    if (mosquitto_connect(mosq_, endpoint.address().to_string().c_str(), endpoint.port(), 600) !=
        MOSQ_ERR_SUCCESS) {
      return bench_.OnFailure(*this, "cannot connect to the broker");
    }
    socket_.assign(mosquitto_socket(mosq_));
    WaitRead();
    WaitWrite();
    Misc();
  }

  void QueueData() override {
    ++data_queued_;
    PublishNext();
  }

  void Close() override {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    misc_.cancel();
  }

 private:
  void PublishNext() {
    if (closed_ || publishing_ || data_queued_ == 0) return;
    std::string message = "2CL^FT" + code_ + "?" + user_ + "|8" + std::to_string(NowNanoseconds()) +
                          ":" + std::to_string(id_) + ":" + std::to_string(next_data_sequence_++) +
                          ":";
    message += bench_.padding();
    message += "$$";
    --data_queued_;
    publishing_ = true;
    if (mosquitto_publish(mosq_, nullptr, code_.c_str(), static_cast<int>(message.size()),
                          message.data(), 0, false) != MOSQ_ERR_SUCCESS) {
      return bench_.OnFailure(*this, "publish failed");
    }
    WaitWrite();
  }

  void WaitRead() {
    socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this()](boost::system::error_code ec) {
                         if (ec || self->closed_) return self->bench_.OnReadEnded();
                         // The library takes one packet per call: read on until its read would
                         // block (it returns success then, with errno EAGAIN), rather than one
                         // wait on the socket (and its epoll_ctl) per message. A bound, so that
                         // one busy connection does not hold up the others, nor spin should the
                         // library ever not say so.
                         for (int packets = 0; packets < kPacketsPerTurn; ++packets) {
                           errno = 0;
                           const int rc = mosquitto_loop_read(self->mosq_, 1);
                           if (rc != MOSQ_ERR_SUCCESS) {
                             self->bench_.OnReadEnded();
                             return self->bench_.OnFailure(
                                 *self, "read: " + std::string(mosquitto_strerror(rc)));
                           }
                           if (self->closed_) return self->bench_.OnReadEnded();
                           if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                         }
                         self->WaitWrite();
                         self->WaitRead();
                       });
  }

  void WaitWrite() {
    if (closed_ || waiting_write_ || !mosquitto_want_write(mosq_)) return;
    waiting_write_ = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                       [self = shared_from_this()](boost::system::error_code ec) {
                         self->waiting_write_ = false;
                         if (ec || self->closed_) return;
                         if (mosquitto_loop_write(self->mosq_, 64) != MOSQ_ERR_SUCCESS) {
                           return self->bench_.OnFailure(*self, "write failed");
                         }
                         self->WaitWrite();
                       });
  }

  void Misc() {
    misc_.expires_after(std::chrono::seconds(1));
    misc_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->closed_) return;
      mosquitto_loop_misc(self->mosq_);
      self->WaitWrite();
      self->Misc();
    });
  }

  static constexpr int kPacketsPerTurn = 64;

  asio::io_context& io_;
  Bench& bench_;
  asio::posix::stream_descriptor socket_;  // the library's socket, not owned
  asio::steady_timer misc_;
  mosquitto* mosq_ = nullptr;
  bool publishing_ = false;
  bool waiting_write_ = false;
  bool closed_ = false;
};

Bench::Bench(const Settings& settings, asio::ssl::context* tls)
    : settings_(settings), tls_(tls), pacing_(io_), limit_(io_) {
  // Nibble-like filler up to the payload size, after the header of sequence and time stamp.
  padding_.resize(settings.payload_bytes > 40 ? settings.payload_bytes - 40 : 0);
  for (std::size_t i = 0; i < padding_.size(); ++i) padding_[i] = static_cast<char>('A' + i % 16);
}

int Bench::Run(const std::vector<std::uint16_t>& ports) {
  int id = 0;
  // Receivers first, so that they are there before any data flows.
  for (const bool gateway : {false, true}) {
    for (int code = 0; code < settings_.codes; ++code) {
      const int count = gateway ? settings_.gateways_per_code : settings_.receivers_per_code;
      for (int index = 0; index < count; ++index) {
        std::shared_ptr<Client> client;
        if (settings_.relay == Settings::Relay::kMosquitto) {
          client = std::make_shared<MqttClient>(io_, *this, gateway, code, index, id++);
        } else if (tls_) {
          client = std::make_shared<StreamClient<beast::ssl_stream<beast::tcp_stream>>>(
              io_, *this, gateway, code, index, id++, *tls_);
        } else if (settings_.beast_ws) {
          client = std::make_shared<StreamClient<beast::tcp_stream>>(io_, *this, gateway, code,
                                                                    index, id++);
        } else {
          client = std::make_shared<PlainClient>(io_, *this, gateway, code, index, id++);
        }
        (gateway ? gateways_ : receivers_).push_back(client.get());
        clients_.push_back(client);
      }
    }
  }
  for (Client* receiver : receivers_) receiver->next_sequence.assign(clients_.size(), 0);
  total_to_send_ = static_cast<long>(gateways_.size()) * settings_.messages_per_gateway;
  expected_ = static_cast<long>(settings_.codes) * settings_.receivers_per_code *
              settings_.gateways_per_code * settings_.messages_per_gateway;
  latencies_.reserve(static_cast<std::size_t>(expected_));
  for (const auto& client : clients_) {
    client->Start(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(),
                                          ports[static_cast<std::size_t>(client->id()) % ports.size()]));
  }

  limit_.expires_after(std::chrono::seconds(settings_.time_limit_seconds));
  limit_.async_wait([this](beast::error_code ec) {
    if (!ec) Finish("time limit reached");
  });
  io_.run();
  Report();
  if (last_receive_ > first_send_) {
    forwarded_per_second = static_cast<double>(received_) /
                           std::chrono::duration<double>(last_receive_ - first_send_).count();
  }
  auto latencies = latencies_;
  std::sort(latencies.begin(), latencies.end());
  latency_p99_ms = Percentile(latencies, 0.99);
  const bool complete = received_ == expected_ && damaged_ == 0 && failures_ == 0;
  long out_of_order = 0;
  for (const Client* receiver : receivers_) out_of_order += receiver->out_of_order;
  return complete && out_of_order == 0 ? 0 : 1;
}

void Bench::OnFailure(const Client& client, const std::string& what) {
  if (!end_reason_.empty()) return;  // connections closing at the end
  ++failures_;
  std::fprintf(stderr, "client %d (%s, code %s): %s\n", client.id(),
               client.gateway() ? "gateway" : "receiver", client.code().c_str(), what.c_str());
  Finish("a connection failed");
}

void Bench::OnReadEnded() {
  if (++reads_ended_ == clients_.size() && !end_reason_.empty()) limit_.cancel();
}

void Bench::OnLoggedIn() {
  if (++logged_in_ == static_cast<int>(clients_.size())) StartSending();
}

void Bench::StartSending() {
  if (before_sending) before_sending();
  std::printf("%zu clients logged in; sending\n", clients_.size());
  first_send_ = Clock::now();
  if (settings_.rate <= 0) {
    // Flat out: each gateway always has its next message on the way (see OnDataSent).
    for (Client* gateway : gateways_) {
      gateway->QueueData();
      ++handed_out_;
    }
    return;
  }
  Pace();
}

// Hands out the data messages due by now, round robin over the gateways.
void Bench::Pace() {
  if (!end_reason_.empty()) return;
  const double elapsed = std::chrono::duration<double>(Clock::now() - first_send_).count();
  const long due = std::min(total_to_send_, static_cast<long>(elapsed * settings_.rate) + 1);
  for (; handed_out_ < due; ++handed_out_) {
    gateways_[static_cast<std::size_t>(handed_out_) % gateways_.size()]->QueueData();
  }
  if (handed_out_ == total_to_send_) return;
  pacing_.expires_after(std::chrono::milliseconds(1));
  pacing_.async_wait([this](beast::error_code ec) {
    if (!ec) Pace();
  });
}

void Bench::OnDataSent(Client& gateway) {
  ++sent_;
  last_send_ = Clock::now();
  if (settings_.rate <= 0 && gateway.data_handed_out() < settings_.messages_per_gateway) {
    gateway.QueueData();
    ++handed_out_;
  }
  CheckDone();
}

void Bench::OnData(Client& receiver, std::string_view text) {
  const std::int64_t now = NowNanoseconds();
  // A damaged message is counted once, as damaged, not as received too.
  if (CheckData(receiver, text, now)) {
    ++received_;
  } else {
    ++damaged_;
  }
  last_receive_ = Clock::now();
  CheckDone();
}

bool Bench::CheckData(Client& receiver, std::string_view text, std::int64_t now) {
  // "<sent ns>:<gateway id>:<sequence>:<padding>$$"
  long fields[3] = {0, 0, 0};
  const char* cursor = text.data();
  const char* const end = text.data() + text.size();
  for (long& field : fields) {
    const auto [next, ec] = std::from_chars(cursor, end, field);
    if (ec != std::errc() || next == end || *next != ':') return false;
    cursor = next + 1;
  }
  // From a gateway of the receiver's own code, or it went where it should not.
  const long gateway_id = fields[1];
  if (gateway_id < 0 || gateway_id >= static_cast<long>(clients_.size()) ||
      !clients_[static_cast<std::size_t>(gateway_id)]->gateway() ||
      clients_[static_cast<std::size_t>(gateway_id)]->code() != receiver.code()) {
    return false;
  }
  // Its place in the order is known, so the messages behind it are still checked for theirs.
  long& next = receiver.next_sequence[static_cast<std::size_t>(gateway_id)];
  if (fields[2] != next) ++receiver.out_of_order;
  next = fields[2] + 1;
  const std::string_view rest(cursor, static_cast<std::size_t>(end - cursor));
  if (rest.size() != padding_.size() + 2 ||
      std::memcmp(rest.data(), padding_.data(), padding_.size()) != 0 ||
      rest.substr(padding_.size()) != "$$") {
    return false;
  }
  latencies_.push_back(now - fields[0]);
  return true;
}

void Bench::CheckDone() {
  if (sent_ == total_to_send_ && received_ + damaged_ >= expected_) Finish("complete");
}

void Bench::Finish(const char* reason) {
  if (!end_reason_.empty()) return;
  end_reason_ = reason;
  if (on_finish) on_finish();
  pacing_.cancel();
  for (const auto& client : clients_) client->Close();
  // Closed sockets end every pending operation; should one hang anyway, the bench still ends.
  limit_.expires_after(std::chrono::seconds(5));
  limit_.async_wait([this](beast::error_code ec) {
    if (!ec) io_.stop();
  });
  if (reads_ended_ == clients_.size()) limit_.cancel();
}

double Percentile(std::vector<std::int64_t>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return static_cast<double>(sorted[index]) / 1e6;
}

void Bench::Report() const {
  long out_of_order = 0;
  for (const Client* receiver : receivers_) out_of_order += receiver->out_of_order;
  const double sending = std::chrono::duration<double>(last_send_ - first_send_).count();
  const double forwarding = std::chrono::duration<double>(last_receive_ - first_send_).count();
  auto latencies = latencies_;
  std::sort(latencies.begin(), latencies.end());

  std::printf("data centre benchmark over %s: %zu connections (%d codes x %d gateways + %d "
              "receivers), payload %zu bytes, rate %s\n",
              settings_.relay == Settings::Relay::kMosquitto ? "mqtt (mosquitto, libmosquitto)"
              : tls_               ? "wss (Beast's websocket client)"
              : settings_.beast_ws ? "ws (Beast's websocket client)"
                                   : "ws (the bench's own client)",
              clients_.size(), settings_.codes, settings_.gateways_per_code,
              settings_.receivers_per_code, settings_.payload_bytes,
              settings_.rate > 0 ? (std::to_string(static_cast<long>(settings_.rate)) + "/s").c_str()
                                 : "flat out");
  std::printf("  end:                 %s\n", end_reason_.c_str());
  std::printf("  sent by gateways:    %ld of %ld in %.2f s\n", sent_, total_to_send_, sending);
  std::printf("  to be forwarded:     %ld\n", expected_);
  std::printf("  received:            %ld (missing %ld, damaged %ld, out of order %ld)\n",
              received_, expected_ - received_ - damaged_, damaged_, out_of_order);
  if (forwarding > 0) {
    std::printf("  forwarded:           %.0f messages/s (%.1f MB/s)\n",
                static_cast<double>(received_) / forwarding,
                static_cast<double>(received_) *
                    static_cast<double>(padding_.size() + 60) / forwarding / 1e6);
  }
  std::printf("  latency send->recv:  p50 %.3f ms  p95 %.3f ms  p99 %.3f ms  max %.3f ms\n",
              Percentile(latencies, 0.50), Percentile(latencies, 0.95),
              Percentile(latencies, 0.99), Percentile(latencies, 1.0));
}

}  // namespace

namespace {

// Times TCP connect plus TLS handshake, one after the other, each on a fresh connection (no session
// resumption): what a program pays to come back after a lost link.
void ReportHandshakes(std::uint16_t port, asio::ssl::context& tls, int count) {
  if (count == 0) return;
  asio::io_context io;
  std::vector<std::int64_t> times;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  for (int i = 0; i < count; ++i) {
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    boost::system::error_code ec;
    const auto start = Clock::now();
    stream.lowest_layer().connect(endpoint, ec);
    if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
    const auto took = Clock::now() - start;
    if (ec) {
      std::fprintf(stderr, "TLS handshake %d failed: %s\n", i, ec.message().c_str());
      return;
    }
    times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    stream.lowest_layer().close(ec);
  }
  std::sort(times.begin(), times.end());
  std::printf("TLS handshakes (connect + handshake, %d one after the other, %s):\n", count,
              SSL_CTX_get_max_proto_version(tls.native_handle()) == TLS1_2_VERSION ? "TLS 1.2"
                                                                                   : "TLS 1.3");
  std::printf("  handshake:           p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
              Percentile(times, 0.50), Percentile(times, 0.99), Percentile(times, 1.0));
}

// Debian's mosquitto on a free loopback port with a configuration of the bench's own: no
// persistence, anonymous clients, no limit on queued messages (so it drops none), and Nagle off on
// its client sockets as the data centre has it (else its latency is the delayed ACK's 40 ms).
class MosquittoBroker {
 public:
  ~MosquittoBroker() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  bool Start(std::string* error) {
    char folder[] = "/tmp/datacentre-bench-mosquitto-XXXXXX";
    if (!mkdtemp(folder)) {
      *error = "no temporary folder";
      return false;
    }
    folder_ = folder;
    {
      asio::io_context io;
      asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
      port_ = probe.local_endpoint().port();
    }
    const std::string config = folder_ + "/mosquitto.conf";
    if (FILE* file = std::fopen(config.c_str(), "w")) {
      std::fprintf(file,
                   "listener %u 127.0.0.1\nallow_anonymous true\npersistence false\n"
                   "max_queued_messages 0\nmax_queued_bytes 0\nset_tcp_nodelay true\n"
                   "log_dest file %s/mosquitto.log\n",
                   port_, folder_.c_str());
      std::fclose(file);
    }
    std::vector<std::string> arguments = {"mosquitto", "-c", config};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const char* const places[] = {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"};
    for (const char* place : places) {
      if (access(place, X_OK) == 0 &&
          posix_spawn(&pid_, place, nullptr, nullptr, argv.data(), environ) == 0) {
        break;
      }
      pid_ = -1;
    }
    if (pid_ <= 0) {
      *error = "cannot start mosquitto (Debian package mosquitto)";
      return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      asio::io_context io;
      asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({asio::ip::address_v4::loopback(), port_}, ec);
      if (!ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "mosquitto did not take connections";
    return false;
  }

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
  mosquitto_lib_init();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress lines show up at once through a pipe
  Settings settings;
  if (!ParseSettings(argc, argv, &settings)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool want_tls = settings.transport != Settings::Transport::kPlain;
  datacentre::testing::TestCertificates certificates;
  std::optional<asio::ssl::context> tls;
  if (want_tls) {
    std::string error;
    if (!certificates.Make(&error)) {
      std::fprintf(stderr, "cannot make the certificates: %s\n", error.c_str());
      return 2;
    }
    tls.emplace(asio::ssl::context::tls_client);
    tls->load_verify_file(certificates.ca());
    tls->set_verify_mode(asio::ssl::verify_peer);
  }

  datacentre::testing::DataCentreProcess process;
  datacentre::testing::DataCentreProcess second_process;
  datacentre::testing::RedisServer redis;
  MosquittoBroker mosquitto;
  std::uint16_t port = 0;
  std::vector<std::uint16_t> ports;
  if (settings.relay == Settings::Relay::kMosquitto) {
    std::string error;
    if (!mosquitto.Start(&error)) {
      std::fprintf(stderr, "cannot start mosquitto: %s\n", error.c_str());
      return 2;
    }
    ports = {mosquitto.port()};
    settings.connect_port = mosquitto.port();  // not a data centre of ours: no log, no CPU figure
  } else if (settings.connect_port) {
    port = *settings.connect_port;
    ports = {port};
  } else {
    std::string error;
    std::vector<std::string> arguments = {"--probe-seconds", std::to_string(settings.probe_seconds)};
    if (want_tls) {
      arguments.insert(arguments.end(),
                       {"--tls-cert", certificates.good(), "--tls-key", certificates.key()});
    }
    if (settings.relay == Settings::Relay::kTwoWithRedis) {
      if (!redis.Start(&error)) {
        std::fprintf(stderr, "cannot start redis-server: %s\n", error.c_str());
        return 2;
      }
      arguments.insert(arguments.end(), {"--redis", redis.address()});
      if (!second_process.Start(settings.datacentre, arguments, &error)) {
        std::fprintf(stderr, "cannot start the second data centre: %s\n", error.c_str());
        return 2;
      }
    }
    if (!process.Start(settings.datacentre, arguments, &error)) {
      std::fprintf(stderr, "cannot start the data centre: %s\n", error.c_str());
      return 2;
    }
    port = process.port();
    ports = {port};
    if (second_process.running()) ports.push_back(second_process.port());
  }
  // Two instances: data flows once each has its codes' subscriptions in place.
  const auto wait_for_sharing = [&] {
    if (!second_process.running()) return;
    for (const auto* instance : {&process, &second_process}) {
      if (!instance->WaitForLog(" subscribed", settings.codes, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the instances did not subscribe to every code\n");
      }
    }
  };
  const auto cpu_seconds = [&] { return process.cpu_seconds() + second_process.cpu_seconds(); };

  int result = 0;
  // The stretches of the data centre's log from the start of each run to its finish, before the
  // bench closes its connections.
  std::vector<std::pair<std::size_t, std::size_t>> runs_in_log;
  const auto log_size = [&] { return settings.connect_port ? 0 : process.log().size(); };
  const auto count_drops = [](const std::string& log) {
    long drops = 0;
    for (auto at = log.find(" drop #"); at != std::string::npos; at = log.find(" drop #", at + 1)) {
      ++drops;
    }
    return drops;
  };
  long connections_ended = 0;
  const auto run = [&](Bench& bench, const std::vector<std::uint16_t>& run_ports) {
    const std::size_t start = log_size();
    const double cpu_at_start = cpu_seconds();
    bench.before_sending = wait_for_sharing;
    double cpu_at_finish = 0;
    bench.on_finish = [&, start] {
      runs_in_log.emplace_back(start, log_size());
      cpu_at_finish = cpu_seconds();
    };
    result |= bench.Run(run_ports);
    // The data centre's own processor time per message forwarded: its cost, whatever else the
    // machine (the bench's clients included) does meanwhile.
    if (cpu_at_finish > cpu_at_start && bench.received() > 0) {
      bench.data_centre_us_per_message =
          (cpu_at_finish - cpu_at_start) * 1e6 / static_cast<double>(bench.received());
      std::printf("  data centre CPU:     %.2f us per forwarded message (%.2f s in all)\n",
                  bench.data_centre_us_per_message, cpu_at_finish - cpu_at_start);
    }
    // The data centre notes the end of this run's connections a moment later: wait for that, so
    // that it does not fall into the next run.
    connections_ended += static_cast<long>(settings.codes) *
                         (settings.gateways_per_code + settings.receivers_per_code);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!settings.connect_port && count_drops(process.log()) < connections_ended &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  std::optional<Bench> plain_run;
  std::optional<Bench> tls_run;
  if (settings.transport != Settings::Transport::kTls) {
    Settings plain = settings;
    // Beside wss, through the same kind of client.
    if (settings.transport == Settings::Transport::kCompare) plain.beast_ws = true;
    plain_run.emplace(plain, nullptr);
    run(*plain_run, ports);
  }
  if (want_tls) {
    if (plain_run) std::printf("\n");
    tls_run.emplace(settings, &*tls);
    run(*tls_run, {process.tls_port()});
  }
  if (plain_run && tls_run && plain_run->forwarded_per_second > 0) {
    std::printf("\nwss beside ws (both through Beast's websocket client): forwarded %.2f of plain (goal at least 0.70), p99 %.3f ms over wss "
                "against %.3f ms over ws\n",
                tls_run->forwarded_per_second / plain_run->forwarded_per_second,
                tls_run->latency_p99_ms, plain_run->latency_p99_ms);
    if (tls_run->data_centre_us_per_message > 0) {
      std::printf("  data centre CPU per message: wss %.2f us, ws %.2f us (ws/wss %.2f)\n",
                  tls_run->data_centre_us_per_message, plain_run->data_centre_us_per_message,
                  plain_run->data_centre_us_per_message / tls_run->data_centre_us_per_message);
    }
  }
  // After the runs, so that the data centre's lines about these connections fall outside them.
  if (want_tls && settings.handshakes) {
    std::printf("\n");
    ReportHandshakes(process.tls_port(), *tls, settings.handshakes);
    SSL_CTX_set_max_proto_version(tls->native_handle(), TLS1_2_VERSION);  // as Schannel under Wine
    ReportHandshakes(process.tls_port(), *tls, settings.handshakes);
  }

  if (second_process.running() && second_process.Stop() != 0) result = 1;
  if (!settings.connect_port) {
    const int status = process.Stop();
    // A connection the data centre ended while the bench ran is a client it should have kept.
    const std::string whole_log = process.log();
    long drops = 0;
    for (const auto& [from, to] : runs_in_log) {
      const std::string log = whole_log.substr(from, to - from);
      for (auto at = log.find(" drop #"); at != std::string::npos;
           at = log.find(" drop #", at + 1)) {
        std::fprintf(stderr, "%s\n", log.substr(at + 1, log.find('\n', at) - at - 1).c_str());
      }
      drops += count_drops(log);
    }
    std::printf("  data centre:         %ld connections dropped during the run, exit status %d\n",
                drops, status);
    if (status != 0 || drops != 0) result = 1;
  }
  return result;
}
