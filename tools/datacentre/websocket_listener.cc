/*
 * Keeps one asynchronous accept pending on a listening socket and turns each accepted socket into
 * a session, over TLS when a context was given and plain otherwise. The constructor binds and
 * listens, and Start begins the chain of accepts. A successful accept attaches its session to the
 * relay, starts it and queues the next accept. Stop closes the acceptor, which ends the chain.
 */
#include "tools/datacentre/websocket_listener.h"

#include <boost/asio/steady_timer.hpp>

#include <memory>

#include "tools/datacentre/client_session.h"
#include "tools/datacentre/log.h"
#include "tools/datacentre/relay.h"
#include "tools/datacentre/tls_context.h"

namespace datacentre {

namespace asio = boost::asio;
using asio::ip::tcp;

std::uint64_t WebSocketListener::next_id_ = 1;

WebSocketListener::WebSocketListener(asio::io_context& io, const tcp::endpoint& endpoint,
                                     Relay& relay, const TlsContext* tls,
                                     std::shared_ptr<const AccessList> access)
    : io_(io), acceptor_(io), relay_(relay), tls_(tls), access_(std::move(access)) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

std::uint16_t WebSocketListener::port() const { return acceptor_.local_endpoint().port(); }

void WebSocketListener::Start() { AcceptNext(); }

void WebSocketListener::Stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void WebSocketListener::AcceptNext() {
  acceptor_.async_accept(io_, [this](boost::system::error_code ec, tcp::socket socket) {
    // The is_open test also catches an accept that had already succeeded, with its handler still
    // queued, when Stop closed the acceptor.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: say so, and try again a moment later rather than spin.
      Log(std::string("accept failed: ") + ec.message());
      // The handler holds the timer too: destroyed at the end of this block, it would cancel its
      // own wait.
      auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      pause->async_wait([this, pause](boost::system::error_code wait_ec) {
        if (!wait_ec && acceptor_.is_open()) AcceptNext();
      });
      return;
    }
    auto session = tls_ ? MakeTlsSession(std::move(socket), tls_->current(), relay_, next_id_++,
                                         access_)
                        : MakePlainSession(std::move(socket), relay_, next_id_++, access_);
    relay_.Attach(session);
    session->Start();
    AcceptNext();
  });
}

}  // namespace datacentre
