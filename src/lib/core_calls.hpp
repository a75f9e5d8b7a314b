#pragma once
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "support/json.hpp"

namespace corvel {

/// The one answer to a call: a compact JSON value, or an error text.
struct CommandReply {
  bool ok = false;
  std::string text;
};
using ReplyFn = std::function<void(CommandReply)>;

/// What a host sees of the core: calls by name, and the executor that takes work off the host's
/// own loop.
class CoreCalls {
 public:
  virtual ~CoreCalls() = default;
  /// Returns at once. The reply is called exactly once, from a pool thread, or at once when no
  /// command has that name.
  virtual void dispatch(const std::string& name, Json args, ReplyFn reply) const = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
};

}  // namespace corvel
