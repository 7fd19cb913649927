// The write-gathering layer under the WebSocket stream, over a real loopback TCP connection.
#include "tools/datacentre/coalescing_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace datacentre {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

// Recognisable bytes: a shifted or lost piece shows as a mismatch.
std::string Pattern(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return bytes;
}

class CoalescingStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io_);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(peer_);
    stream_.emplace(std::move(client));
  }

  // Runs the I/O until `done` holds; false when it does not come within a generous time.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.run_for(std::chrono::milliseconds(10));
      io_.restart();
    }
    return true;
  }

  // The peer reads `bytes` bytes into received_ from now on.
  void PeerReads(std::size_t bytes) {
    received_.resize(bytes);
    asio::async_read(peer_, asio::buffer(received_), [this](beast::error_code ec, std::size_t) {
      peer_error_ = ec;
      peer_done_ = true;
    });
  }

  asio::io_context io_;
  tcp::socket peer_{io_};
  std::optional<CoalescingStream<beast::tcp_stream>> stream_;
  std::string received_;
  bool peer_done_ = false;
  beast::error_code peer_error_;
};

TEST_F(CoalescingStreamTest, WritesArriveWholeAndInOrderAndCompleteOnlyAfterTheCall) {
  // Small frames, a large one and pieces beyond the bound, written one after the other as the
  // WebSocket stream does.
  const std::size_t kSizes[] = {1,     2,      126,   2000, 65536, kCoalescedWriteBound + 1,
                                7,     70000,  3 * kCoalescedWriteBound, 2000, 3};
  std::string expected;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t size : kSizes) expected += Pattern(size, static_cast<unsigned>(expected.size()));
  }
  PeerReads(expected.size());

  std::size_t written = 0;
  bool writing = false;
  bool completed_inside_the_call = false;
  std::function<void()> write_next = [&] {
    if (written == expected.size()) return;
    // Uneven pieces, so that several writes land in one socket write.
    const std::size_t piece = std::min<std::size_t>(expected.size() - written, 1 + written % 9000);
    writing = true;
    stream_->async_write_some(asio::buffer(expected.data() + written, piece),
                              [&](beast::error_code ec, std::size_t bytes) {
                                ASSERT_FALSE(ec) << ec.message();
                                writing = false;
                                written += bytes;
                                write_next();
                              });
    if (!writing) completed_inside_the_call = true;
  };
  write_next();
  ASSERT_TRUE(RunUntil([&] { return written == expected.size(); }));
  bool flushed = false;
  stream_->async_flush([&](beast::error_code ec) {
    EXPECT_FALSE(ec) << ec.message();
    flushed = true;
  });
  ASSERT_TRUE(RunUntil([&] { return flushed && peer_done_; }));
  EXPECT_FALSE(completed_inside_the_call);
  ASSERT_FALSE(peer_error_) << peer_error_.message();
  EXPECT_TRUE(received_ == expected) << "the bytes arrived changed or out of order";
}

TEST_F(CoalescingStreamTest, AWriteWaitsWhileThePeerDoesNotReadAndGoesOnOnceItDoes) {
  // The peer reads nothing: once the socket is full and the bound gathered, a write stays
  // pending instead of gathering without end.
  const std::string chunk = Pattern(64 * 1024, 1);
  const std::size_t kGiveUpBytes = 256 * 1024 * 1024;
  std::size_t accepted = 0;
  std::size_t handed = 0;
  bool pending = false;
  while (handed < kGiveUpBytes) {
    pending = true;
    handed += chunk.size();
    stream_->async_write_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t bytes) {
      EXPECT_FALSE(ec) << ec.message();
      accepted += bytes;
      pending = false;
    });
    io_.poll();
    io_.restart();
    if (pending) break;
  }
  ASSERT_TRUE(pending) << "every write completed although nobody read " << handed << " bytes";

  // The peer reads everything handed over: the pending write completes and nothing is lost.
  PeerReads(handed);
  ASSERT_TRUE(RunUntil([&] { return !pending && peer_done_; }));
  EXPECT_EQ(accepted, handed);
  ASSERT_FALSE(peer_error_) << peer_error_.message();
  std::string expected;
  for (std::size_t i = 0; i < handed / chunk.size(); ++i) expected += chunk;
  EXPECT_TRUE(received_ == expected);
}

TEST_F(CoalescingStreamTest, AFailedSocketWriteReachesTheWritersAfterIt) {
  // The peer goes away with a reset: the socket writes fail, and so do the writes after it.
  peer_.set_option(asio::socket_base::linger(true, 0));
  peer_.close();
  const std::string chunk = Pattern(64 * 1024, 2);
  std::optional<beast::error_code> failure;
  for (int i = 0; i < 1000 && !failure; ++i) {
    bool done = false;
    stream_->async_write_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t) {
      if (ec) failure = ec;
      done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done; }));
  }
  ASSERT_TRUE(failure) << "writes to a peer that is gone went on succeeding";

  std::optional<beast::error_code> after;
  stream_->async_write_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t bytes) {
    after = ec;
    EXPECT_EQ(bytes, 0u);
  });
  std::optional<beast::error_code> flushed;
  stream_->async_flush([&](beast::error_code ec) { flushed = ec; });
  ASSERT_TRUE(RunUntil([&] { return after && flushed; }));
  EXPECT_TRUE(*after);
  EXPECT_TRUE(*flushed);
}

}  // namespace
}  // namespace datacentre
