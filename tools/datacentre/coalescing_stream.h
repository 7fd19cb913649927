// A stream layer under the WebSocket stream (and under TLS on a wss connection) that gathers what
// is written into its own buffer and hands it to the next layer in as few writes as it can: one
// socket write is under way at a time, and everything written meanwhile goes out with the next one.
// A burst of messages to one client then costs a few large sends instead of one send per frame.
// The bytes and their order are exactly what was written, so every message stays one frame and
// Beast keeps answering pings and closing by itself (those writes come through here too).
//
// A write completes once its bytes are gathered (always later, never inside the call), or, when
// more than kCoalescedWriteBound bytes are gathered and waiting, once a socket write has taken them:
// a client that does not read still backs up into its session's queue, which drops it when full.
// An error of a socket write is reported by the waiting write or by the next one; nothing is
// written after it. Reads and everything else go to the next layer unchanged.
//
// Used on the one I/O thread only. The state that a socket write under way needs is shared with
// that write, so the layer may be destroyed while one is outstanding.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace datacentre {

// Gathered bytes beyond which a write waits for a socket write to take them.
inline constexpr std::size_t kCoalescedWriteBound = 256 * 1024;

template <class NextLayer>
class CoalescingStream {
 public:
  using executor_type = typename NextLayer::executor_type;
  using next_layer_type = NextLayer;
  using lowest_layer_type = boost::beast::lowest_layer_type<NextLayer>;

  template <class... Arguments>
  explicit CoalescingStream(Arguments&&... arguments)
      : next_(std::forward<Arguments>(arguments)...), state_(std::make_shared<State>()) {
    state_->layer = this;
  }
  // The socket writes under way refer to this object.
  CoalescingStream(const CoalescingStream&) = delete;
  CoalescingStream& operator=(const CoalescingStream&) = delete;
  ~CoalescingStream() { state_->layer = nullptr; }

  executor_type get_executor() noexcept { return next_.get_executor(); }
  NextLayer& next_layer() noexcept { return next_; }
  const NextLayer& next_layer() const noexcept { return next_; }
  // The TLS stream of the library takes its executor from here.
  lowest_layer_type& lowest_layer() noexcept { return boost::beast::get_lowest_layer(next_); }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return next_.async_read_some(buffers, std::forward<ReadToken>(token));
  }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& buffers) {
          this->Gather(buffers, std::move(handler));
        },
        token, buffers);
  }

  // Completes when everything written so far has been taken by the next layer, or with the error
  // that stopped it.
  template <class FlushToken>
  auto async_flush(FlushToken&& token) {
    return boost::asio::async_initiate<FlushToken, void(boost::beast::error_code)>(
        [this](auto handler) {
          State& state = *state_;
          if (state.error || !state.flushing) {
            PostCompletion(get_executor(), std::move(handler), state.error);
            return;
          }
          state.flush_waiters.push_back(MakeWaiter<false>(std::move(handler)));
        },
        token);
  }

 private:
  // A completion handler kept until its time comes; it is then posted, never called inline.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void Complete(boost::beast::error_code ec, std::size_t bytes) = 0;
  };

  template <class Handler, class... Results>
  static void PostCompletion(const executor_type& executor, Handler&& handler, Results... results) {
    boost::asio::post(executor, boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                                 results...));
  }

  // kWithBytes: a write's handler (error, bytes); otherwise a flush's (error).
  template <class Handler, bool kWithBytes>
  class WaiterOf final : public Waiter {
   public:
    WaiterOf(Handler handler, const executor_type& executor)
        : handler_(std::move(handler)),
          executor_(executor),
          work_(boost::asio::get_associated_executor(handler_, executor)) {}

    void Complete(boost::beast::error_code ec, std::size_t bytes) override {
      if constexpr (kWithBytes) {
        PostCompletion(executor_, std::move(handler_), ec, bytes);
      } else {
        PostCompletion(executor_, std::move(handler_), ec);
      }
      work_.reset();
    }

   private:
    Handler handler_;
    executor_type executor_;
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler, executor_type>>
        work_;
  };

  template <bool kWithBytes, class Handler>
  std::unique_ptr<Waiter> MakeWaiter(Handler handler) {
    return std::make_unique<WaiterOf<Handler, kWithBytes>>(std::move(handler), get_executor());
  }

  struct State {
    CoalescingStream* layer = nullptr;  // null once the layer is gone
    boost::beast::flat_buffer gathered;  // written from above, not yet handed on
    boost::beast::flat_buffer sending;   // the socket write under way
    bool flushing = false;               // a socket write is under way
    boost::beast::error_code error;      // the first failure of a socket write; final
    std::unique_ptr<Waiter> waiting_write;  // over the bound: completes when a write takes it
    std::size_t waiting_bytes = 0;
    std::vector<std::unique_ptr<Waiter>> flush_waiters;
  };

  template <class ConstBufferSequence, class Handler>
  void Gather(const ConstBufferSequence& buffers, Handler handler) {
    State& state = *state_;
    const std::size_t bytes = boost::asio::buffer_size(buffers);
    if (state.error || bytes == 0) {
      PostCompletion(get_executor(), std::move(handler), state.error, std::size_t{0});
      return;
    }
    state.gathered.commit(boost::asio::buffer_copy(state.gathered.prepare(bytes), buffers));
    if (!state.flushing) StartFlush();
    if (state.gathered.size() <= kCoalescedWriteBound) {
      PostCompletion(get_executor(), std::move(handler), boost::beast::error_code(), bytes);
      return;
    }
    state.waiting_write = MakeWaiter<true>(std::move(handler));
    state.waiting_bytes = bytes;
  }

  void StartFlush() {
    State& state = *state_;
    std::swap(state.gathered, state.sending);
    state.flushing = true;
    boost::asio::async_write(next_, state.sending.data(),
                             [state = state_](boost::beast::error_code ec, std::size_t) {
                               OnFlushed(state, ec);
                             });
  }

  static void OnFlushed(const std::shared_ptr<State>& shared, boost::beast::error_code ec) {
    State& state = *shared;
    state.flushing = false;
    state.sending.clear();
    // A single large message leaves a large buffer behind; give it back.
    if (state.sending.capacity() > 4 * kCoalescedWriteBound) state.sending.shrink_to_fit();
    if (ec && !state.error) state.error = ec;
    if (!state.layer) return;
    if (state.error) {
      state.gathered.clear();
    } else if (state.gathered.size() != 0) {
      state.layer->StartFlush();
    }
    if (state.waiting_write && (state.error || state.gathered.size() <= kCoalescedWriteBound)) {
      auto waiter = std::move(state.waiting_write);
      waiter->Complete(state.error, state.error ? 0 : state.waiting_bytes);
    }
    if (!state.flushing) {
      auto waiters = std::move(state.flush_waiters);
      state.flush_waiters.clear();
      for (auto& waiter : waiters) waiter->Complete(state.error, 0);
    }
  }

  NextLayer next_;
  std::shared_ptr<State> state_;
};

// The WebSocket closing handshake ends with a teardown of the next layer: everything gathered
// (the close frame among it) goes out first.
template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, CoalescingStream<NextLayer>& stream,
                    TeardownHandler&& handler) {
  auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
  stream.async_flush(boost::asio::bind_executor(
      executor, [role, &stream, handler = std::forward<TeardownHandler>(handler)](
                    boost::beast::error_code) mutable {
        // Even after a failed write the next layer's teardown closes the socket.
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(handler));
      }));
}

}  // namespace datacentre
