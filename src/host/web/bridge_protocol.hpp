#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/core_calls.hpp"
#include "support/json.hpp"

namespace corvel::web {

/// A call from the page: `{"id":n,"cmd":name,"args":{...}}`; the id is kept as written.
struct BridgeCall {
  std::string id;
  std::string cmd;
  Json args;
};

/// A request with an id but no command name: answered with an error.
struct BridgeRefusal {
  std::string id;
  std::string error;
};

/// What a bridge message asks; nullopt when it has no id to answer to, which means the peer
/// does not speak this protocol.
std::optional<std::variant<BridgeCall, BridgeRefusal>> parse_bridge_request(std::string_view text);

/// The reply message for a call: `{"id":n,"ok":true,"value":v}` or `{"id":n,"ok":false,"error":text}`.
std::string reply_text(const std::string& id, const CommandReply& reply);

}  // namespace corvel::web
