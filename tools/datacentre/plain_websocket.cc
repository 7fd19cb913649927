/*
 * Runs the server side of one unencrypted WebSocket connection over a TCP socket and reports to an
 * Owner. Incoming bytes go through a frame reader, one message per ReadNext(); outgoing messages
 * stay in the owner's queue and are sent straight from there in gathered writes, with pongs and
 * the close frame ahead of them. The two directions meet in Flush(), which sends what is waiting
 * and, once the closing frame is out, reports the end through OnMessage. There are no locks, so
 * calls must come on the socket's executor, one at a time. Pending handlers hold the owner's
 * KeepAlive() so that the object outlives them.
 */
#include "tools/datacentre/plain_websocket.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace datacentre {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::beast::error_code;

namespace {

// Enough for many frames per read; what is left between reads is at most a header's start.
constexpr std::size_t kReadBytes = 64 * 1024;
// One gathered write takes at most this many queued messages, or about this many bytes.
constexpr std::size_t kMaxBatchMessages = 64;
constexpr std::size_t kMaxBatchBytes = 256 * 1024;
// A client that has closed or broken the protocol gets this long to take the close frame.
constexpr auto kClosePatience = std::chrono::seconds(5);

}  // namespace

PlainWebSocket::PlainWebSocket(asio::ip::tcp::socket& socket, Owner& owner,
                               std::size_t max_message)
    : socket_(socket),
      owner_(owner),
      reader_(max_message),
      close_deadline_(socket.get_executor()),
      in_(kReadBytes),
      headers_(kMaxBatchMessages * kMaxServerHeaderBytes) {
  // One piece for control frames and two per message, header and body: 129 at most, so the vector
  // does not grow while a batch is built.
  batch_.reserve(2 * kMaxBatchMessages + 1);
}

// Asks for one message. When the owner calls this from inside OnMessage, parsing_ is set and only
// the flag changes; the loop in Parse() then goes on, so many messages from one read do not nest
// calls. While no message is wanted nothing is parsed, so pings and closes wait too.
void PlainWebSocket::ReadNext() {
  message_wanted_ = true;
  if (!parsing_) Parse();
}

void PlainWebSocket::Parse() {
  parsing_ = true;
  while (message_wanted_ && !ended_) {
    std::size_t used = 0;
    const auto event = reader_.Read(in_.data() + in_begin_, in_end_ - in_begin_, &used);
    in_begin_ += used;
    switch (event) {
      case ClientFrameReader::Event::kNeedMore:
        // message_wanted_ stays set, so the read's handler resumes parsing. The reading_ check
        // keeps a repeated ReadNext() from starting a second read into the same buffer.
        if (!reading_) StartRead();
        parsing_ = false;
        return;
      case ClientFrameReader::Event::kMessage:
        message_wanted_ = false;  // until the owner asks for the next one
        owner_.OnMessage({}, reader_.text(), reader_.TakeMessage());
        break;
      case ClientFrameReader::Event::kPing:
        // A pong queued now would follow the close frame, after which nothing more may be sent.
        if (!close_queued_) {
          control_ += ServerControlFrame(Opcode::kPong, reader_.control());
          ScheduleFlush();
        }
        break;
      case ClientFrameReader::Event::kClose:
        // Answered with the client's own code, unless our close went first: then this completes it.
        ended_ = true;
        QueueClose(reader_.close_code());
        EndAfterFlush(websocket::error::closed);
        break;
      case ClientFrameReader::Event::kFailed:
        ended_ = true;
        QueueClose(reader_.failure_close_code());
        EndAfterFlush(reader_.error());
        break;
    }
  }
  parsing_ = false;
}

void PlainWebSocket::StartRead() {
  // What is left is the start of a frame header: it moves to the front.
  const std::size_t left = in_end_ - in_begin_;
  if (left != 0 && in_begin_ != 0) std::memmove(in_.data(), in_.data() + in_begin_, left);
  in_begin_ = 0;
  in_end_ = left;
  reading_ = true;
  socket_.async_read_some(asio::buffer(in_.data() + in_end_, in_.size() - in_end_),
                          [this, keep = owner_.KeepAlive()](error_code ec, std::size_t size) {
                            reading_ = false;
                            // The end has been reported or is about to be, and the owner must not
                            // hear of it twice.
                            if (ended_) return;
                            if (ec) {
                              ended_ = true;
                              close_deadline_.cancel();
                              owner_.OnMessage(ec, false, {});
                              return;
                            }
                            in_end_ += size;
                            Parse();
                          });
}

// Keeps only the address of the queue, and batches point into its messages. Both must stay in
// place until OnWritten reports them. A batch starts at the front of the queue, so the owner has
// to remove the reported number before it calls Write() again, or they are sent twice.
void PlainWebSocket::Write(const Queue& queue) {
  queue_ = &queue;
  messages_wanted_ = true;
  ScheduleFlush();
}

void PlainWebSocket::Close(std::uint16_t code, std::chrono::steady_clock::duration patience) {
  QueueClose(code);
  ScheduleFlush();
  close_deadline_.expires_after(patience);
  close_deadline_.async_wait([this, keep = owner_.KeepAlive()](error_code ec) {
    if (ec) return;
    error_code ignored;
    socket_.close(ignored);  // the read in progress ends and reports it
  });
}

// The pending wait holds the owner's KeepAlive(); cancelling lets go of it now instead of when the
// patience runs out.
void PlainWebSocket::Stop() { close_deadline_.cancel(); }

void PlainWebSocket::QueueClose(std::uint16_t code) {
  if (close_queued_) return;
  close_queued_ = true;
  control_ += ServerCloseFrame(code);
}

// Posting instead of sending at once lets several writes and pongs from one handler share a batch.
// With a batch in flight nothing is posted, because WaitWritable() calls Flush() when it is done.
void PlainWebSocket::ScheduleFlush() {
  if (flush_scheduled_ || in_flight_) return;
  flush_scheduled_ = true;
  asio::post(socket_.get_executor(), [this, keep = owner_.KeepAlive()] {
    flush_scheduled_ = false;
    Flush();
  });
}

void PlainWebSocket::Flush() {
  if (in_flight_) return;
  // OnWritten may call Write() again during BatchDone(), which sets messages_wanted_ and keeps
  // this loop going.
  while (!in_flight_ && !write_failed_ && socket_.is_open() &&
         (!control_.empty() || (messages_wanted_ && !close_queued_))) {
    BuildBatch();
    error_code ec;
    const SendResult result = SendBatch(&ec);
    if (result == SendResult::kWouldBlock) {
      in_flight_ = true;
      WaitWritable();
      break;
    }
    BatchDone(ec);
  }
  ReportEndIfFlushed();
}

void PlainWebSocket::BuildBatch() {
  batch_.clear();
  batch_at_ = 0;
  batch_messages_ = 0;
  // Moved out because the pieces point into this string while control_ may collect new frames
  // during a blocked write.
  batch_control_ = std::move(control_);
  control_.clear();
  if (!batch_control_.empty()) batch_.push_back({batch_control_.data(), batch_control_.size()});
  // No message follows a close frame.
  if (!messages_wanted_ || close_queued_ || queue_ == nullptr) return;
  messages_wanted_ = false;
  std::size_t bytes = 0;
  for (const auto& message : *queue_) {
    // The bytes are checked before a message is added, so one larger than the limit still goes
    // out. With messages of 200 KiB two are taken, and the third is refused at 400 KiB.
    if (batch_messages_ == kMaxBatchMessages || bytes >= kMaxBatchBytes) break;
    auto& header = *reinterpret_cast<unsigned char(*)[kMaxServerHeaderBytes]>(
        headers_.data() + batch_messages_ * kMaxServerHeaderBytes);
    const std::size_t header_size = ServerFrameHeader(Opcode::kText, message->size(), header);
    batch_.push_back({header, header_size});
    // An empty last piece would never be passed: sendmsg would return 0, and SendBatch() moves on
    // only while there are sent bytes to account for.
    if (!message->empty()) {
      batch_.push_back({const_cast<char*>(message->data()), message->size()});
    }
    bytes += header_size + message->size();
    ++batch_messages_;
  }
}

PlainWebSocket::SendResult PlainWebSocket::SendBatch(error_code* ec) {
  while (batch_at_ < batch_.size()) {
    msghdr header{};
    header.msg_iov = batch_.data() + batch_at_;
    header.msg_iovlen = std::min<std::size_t>(batch_.size() - batch_at_, IOV_MAX);
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // process, and MSG_DONTWAIT keeps a full socket buffer from blocking the loop.
    const ssize_t sent = ::sendmsg(socket_.native_handle(), &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult::kWouldBlock;
      *ec = error_code(errno, boost::system::system_category());
      return SendResult::kFailed;
    }
    auto left = static_cast<std::size_t>(sent);
    // Steps over what was sent, so a retry continues at the exact byte. With pieces of 4 and 100
    // bytes and 54 sent, the first is passed and the second is left with its last 50.
    while (left != 0) {
      iovec& piece = batch_[batch_at_];
      if (left >= piece.iov_len) {
        left -= piece.iov_len;
        ++batch_at_;
      } else {
        piece.iov_base = static_cast<char*>(piece.iov_base) + left;
        piece.iov_len -= left;
        left = 0;
      }
    }
  }
  return SendResult::kAllSent;
}

void PlainWebSocket::WaitWritable() {
  socket_.async_wait(asio::ip::tcp::socket::wait_write,
                     [this, keep = owner_.KeepAlive()](error_code ec) {
                       if (!ec) {
                         const SendResult result = SendBatch(&ec);
                         if (result == SendResult::kWouldBlock) {
                           WaitWritable();
                           return;
                         }
                       }
                       in_flight_ = false;
                       BatchDone(ec);
                       Flush();
                     });
}

void PlainWebSocket::BatchDone(error_code ec) {
  const std::size_t messages = batch_messages_;
  batch_messages_ = 0;
  batch_.clear();
  batch_control_.clear();
  if (ec) write_failed_ = true;
  // After an error the count is that of the whole batch, not of the messages that went out.
  if (ec || messages != 0) owner_.OnWritten(ec, messages);
}

void PlainWebSocket::EndAfterFlush(error_code ec) {
  end_pending_ = true;
  end_ = ec;
  ScheduleFlush();
  // The client does not take what is left: it is not waited for long.
  close_deadline_.expires_after(kClosePatience);
  close_deadline_.async_wait([this, keep = owner_.KeepAlive()](error_code wait_ec) {
    if (wait_ec) return;
    error_code ignored;
    socket_.close(ignored);  // the write in progress ends, and with it the wait for it
  });
}

void PlainWebSocket::ReportEndIfFlushed() {
  // Messages still queued do not hold up the end, only an unfinished batch or a control frame that
  // can still be sent. Clearing end_pending_ first makes the report happen once.
  if (!end_pending_ || in_flight_) return;
  if (!control_.empty() && !write_failed_ && socket_.is_open()) return;
  end_pending_ = false;
  close_deadline_.cancel();
  owner_.OnMessage(end_, false, {});
}

}  // namespace datacentre
