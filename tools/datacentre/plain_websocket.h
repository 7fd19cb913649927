// A client's WebSocket connection on the plain port once the upgrade is done, on the bare TCP
// socket with the data centre's own framing (websocket_frames.h).
//
// Why not Beast's stream here: Beast writes one frame per operation. Here what is queued for a
// client while the I/O thread handles what has arrived (every message of a read, from every
// gateway whose data came in the same turn) goes out in one gathered write, the frame headers
// beside the shared messages, once that turn is done: fewer and fuller TCP segments, and one
// operation of the I/O service per write instead of one per message. A pong or a close frame is
// written between messages, never inside one. Over TLS the data centre keeps Beast's stream: the
// encryption dominates there.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/datacentre/websocket_frames.h"

namespace datacentre {

class PlainWebSocket {
 public:
  using Queue = std::deque<std::shared_ptr<const std::string>>;

  // The connection's user. Every call comes on the I/O thread.
  class Owner {
   public:
    // A whole message, or the end of the connection: websocket::error::closed after the closing
    // handshake, another error when the client broke the protocol or the connection failed.
    virtual void OnMessage(boost::beast::error_code ec, bool text, std::string message) = 0;
    // The first `messages` of the queue given to Write are on their way (ec clear), or the
    // connection failed.
    virtual void OnWritten(boost::beast::error_code ec, std::size_t messages) = 0;
    // Held by every operation in progress, so the owner outlives them.
    virtual std::shared_ptr<void> KeepAlive() = 0;

   protected:
    ~Owner() = default;
  };

  PlainWebSocket(boost::asio::ip::tcp::socket& socket, Owner& owner, std::size_t max_message);

  // Reports the next message (or the end) to OnMessage. Call again for the one after.
  void ReadNext();
  // Writes messages from the front of `queue` once the I/O thread has handled what is ready now;
  // the queue stays in place, unchanged at its front, until OnWritten says how many went. Call
  // again after OnWritten for the rest.
  void Write(const Queue& queue);
  // Sends a close frame with `code`; the connection ends when the client answers with its own, or
  // after `patience`. Call once nothing is being written.
  void Close(std::uint16_t code, std::chrono::steady_clock::duration patience);
  // The socket has been closed: no more timers.
  void Stop();

 private:
  enum class SendResult { kAllSent, kWouldBlock, kFailed };

  void Parse();
  void StartRead();
  // Flush, once the I/O thread has handled what is ready now.
  void ScheduleFlush();
  // Writes what waits (control frames first, then messages) for as long as the socket takes it.
  void Flush();
  void BuildBatch();
  SendResult SendBatch(boost::beast::error_code* ec);
  void WaitWritable();
  void BatchDone(boost::beast::error_code ec);
  // Queues a close frame, unless one has gone already.
  void QueueClose(std::uint16_t code);
  // Reports `ec` to OnMessage once the control frames waiting have been written.
  void EndAfterFlush(boost::beast::error_code ec);
  void ReportEndIfFlushed();

  boost::asio::ip::tcp::socket& socket_;
  Owner& owner_;
  ClientFrameReader reader_;
  boost::asio::steady_timer close_deadline_;

  // Reading.
  std::vector<char> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  bool message_wanted_ = false;
  bool parsing_ = false;
  bool reading_ = false;
  bool ended_ = false;  // the reader has seen a close or a failure, or the read failed

  // Writing.
  const Queue* queue_ = nullptr;
  bool messages_wanted_ = false;
  std::string control_;        // control frames to send before the next messages
  bool close_queued_ = false;  // after the close frame no message goes out
  bool flush_scheduled_ = false;
  bool in_flight_ = false;  // a batch is on its way; the socket was full
  bool write_failed_ = false;
  std::string batch_control_;
  std::size_t batch_messages_ = 0;
  std::vector<iovec> batch_;
  std::size_t batch_at_ = 0;  // first piece of batch_ not all sent
  std::vector<unsigned char> headers_;

  bool end_pending_ = false;
  boost::beast::error_code end_;
};

}  // namespace datacentre
