#include "support/stop_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvel {

boost::asio::awaitable<void> StopReceiver::wait() {
  // Any completion counts: a value, or the channel closing.
  co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

StopSignal make_stop_signal(const boost::asio::any_io_executor& executor) {
  auto channel = std::make_shared<StopChannel>(executor, 1);
  return StopSignal{StopSender(channel), StopReceiver(channel)};
}

}  // namespace corvel
