#pragma once
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace corvel {

using StopChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

/// Sending side of a one-shot stop request. Discarding a sender that has not fired fires it,
/// so a watcher can never be left waiting on a request that will not come.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}
  StopSender(StopSender&& other) noexcept : channel_(std::move(other.channel_)) {}
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      fire();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { fire(); }

  /// Lets go of the request without sending it. For the program's end, when the task pool is
  /// gone and nobody may act on it.
  void disarm() noexcept { channel_.reset(); }

  void fire() noexcept {
    if (!channel_) return;
    channel_->try_send(boost::system::error_code{});
    channel_.reset();
  }

 private:
  std::shared_ptr<StopChannel> channel_;
};

/// Receiving side: completes once the sender fires or is discarded.
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}
  boost::asio::awaitable<void> wait();

 private:
  std::shared_ptr<StopChannel> channel_;
};

struct StopSignal {
  StopSender sender;
  StopReceiver receiver;
};

StopSignal make_stop_signal(const boost::asio::any_io_executor& executor);

}  // namespace corvel
