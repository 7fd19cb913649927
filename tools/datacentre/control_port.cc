/*
 * Serves a line-based command port for an operator on the same host. Accepted connections become
 * sessions that repeat one cycle: read a line, execute it against the relay, write the reply, then
 * read again. A session is owned by its pending socket handler, while the port keeps weak pointers
 * just to close the live ones on Stop. Accept and retry handlers hold a bare pointer to the port,
 * so it must outlive them, even after Stop.
 */
#include "tools/datacentre/control_port.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "tools/datacentre/log.h"
#include "tools/datacentre/relay.h"
#include "tools/datacentre/relay_messages.h"

namespace datacentre {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr std::size_t kMaxLineBytes = 64 * 1024;

constexpr char kHelp[] =
    "write <code> <body>   send <body> to the gateways of <code> as a write command,\n"
    "                      e.g. write 1001 OPC_Sim_1~2,55^1,7\n"
    "list                  the logged-in clients\n"
    "help                  this text\n";
}  // namespace

class ControlPort::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Relay& relay) : socket_(std::move(socket)), relay_(relay) {}

  void Start() { ReadLine(); }

  // Closing cancels the pending read or write, whose handler then releases the session. Errors are
  // ignored, so a second call does no harm.
  void Stop() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  void ReadLine() {
    // Bytes already in input_ are searched first, so commands sent together are answered one by
    // one, in order.
    asio::async_read_until(socket_, asio::dynamic_buffer(input_, kMaxLineBytes), '\n',
                           [self = shared_from_this()](boost::system::error_code ec,
                                                       std::size_t length) {
                             self->OnLine(ec, length);
                           });
  }

  void OnLine(boost::system::error_code ec, std::size_t length) {
    // The buffer filled up without a newline. The rest of that line is still to come and would be
    // taken for a command, so the connection ends after the reply.
    if (ec == asio::error::not_found) {
      Reply("error line longer than " + std::to_string(kMaxLineBytes) + " bytes\n", false);
      return;
    }
    if (ec) return;  // the operator went away
    // length includes the newline: with "list\nhelp\n" buffered it is 5, line becomes "list" and
    // "help\n" stays for the next read.
    const std::string line = input_.substr(0, length - 1);
    input_.erase(0, length);
    Reply(Execute(line), true);
  }

  std::string Execute(const std::string& line) {
    const ControlCommand command = ParseControlLine(line);
    switch (command.kind) {
      case ControlCommand::Kind::kWrite: {
        const std::size_t gateways = relay_.SendWriteCommand(command.code, command.body);
        Log("control: write for FT" + command.code + " sent to " + std::to_string(gateways) +
            " gateway(s)");
        // A count of 0 is still answered with ok.
        return "ok " + std::to_string(gateways) + "\n";
      }
      case ControlCommand::Kind::kList: {
        std::string reply;
        const auto clients = relay_.DescribeClients();
        for (const auto& client : clients) reply += client + "\n";
        return reply + "ok " + std::to_string(clients.size()) + "\n";
      }
      case ControlCommand::Kind::kHelp:
        return std::string(kHelp) + "ok\n";
      case ControlCommand::Kind::kInvalid:
        break;
    }
    return "error " + command.error + "\n";
  }

  void Reply(std::string text, bool go_on) {
    // The write refers to this buffer until it completes; no other reply can replace it, as the
    // next read starts only afterwards.
    output_ = std::move(text);
    asio::async_write(socket_, asio::buffer(output_),
                      [self = shared_from_this(), go_on](boost::system::error_code ec, std::size_t) {
                        if (!ec && go_on) {
                          self->ReadLine();
                        } else {
                          self->Stop();
                        }
                      });
  }

  tcp::socket socket_;
  Relay& relay_;
  std::string input_;
  std::string output_;
};

ControlPort::ControlPort(asio::io_context& io, std::uint16_t port, Relay& relay)
    : io_(io), acceptor_(io), relay_(relay) {
  // Port 0 lets the system choose; port() then tells which. Failures in this constructor throw.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
}

std::uint16_t ControlPort::port() const { return acceptor_.local_endpoint().port(); }

void ControlPort::Start() { AcceptNext(); }

void ControlPort::Stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  for (const auto& weak : sessions_) {
    if (auto session = weak.lock()) session->Stop();
  }
  sessions_.clear();
}

void ControlPort::AcceptNext() {
  acceptor_.async_accept(io_, [this](boost::system::error_code ec, tcp::socket socket) {
    // Stop may run after a connection was accepted but before this handler; the socket is then
    // dropped.
    if (!acceptor_.is_open()) return;
    if (!ec) {
      boost::system::error_code ignored;
      // The peer may already be gone, and without the error argument this would throw.
      const auto remote = socket.remote_endpoint(ignored);
      Log("control connection from " + remote.address().to_string() + ":" +
          std::to_string(remote.port()));
      auto session = std::make_shared<Session>(std::move(socket), relay_);
      // Ended sessions are pruned here, so the list doesn't grow with every past connection.
      std::erase_if(sessions_, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
      sessions_.push_back(session);
      session->Start();
    } else if (ec == asio::error::operation_aborted) {
      return;
    } else {
      // Out of descriptors and the like: try again a moment later rather than spin.
      Log("control accept failed: " + ec.message());
      auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      // The handler holds the timer, since destroying it would cancel the wait.
      pause->async_wait([this, pause](boost::system::error_code wait_ec) {
        if (!wait_ec && acceptor_.is_open()) AcceptNext();
      });
      return;
    }
    AcceptNext();
  });
}

}  // namespace datacentre
