#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"
#include "support/expected.hpp"

namespace corvel::desktop {

// What the bridge script in the window posts to the host, as JSON text. Every message names
// the page it comes from (a random id chosen when the document starts), so that the host can
// tell a reloaded page from the one it served before.
//
//   {"page":p,"cmd":name,"args":{…}}   a call; the reply is the value's JSON text or an error
//   {"page":p,"listen":event}           the page wants this event from now on
//   {"page":p,"unlisten":event}         the page no longer wants it
//   {"page":p,"ready":n}                the page has run its n-th event batch and drawn a frame
//                                       since: it can take the next

struct CallMessage {
  std::string cmd;
  Json args;
};
struct ListenMessage {
  std::string event;
};
struct UnlistenMessage {
  std::string event;
};

struct ReadyMessage {
  std::uint64_t batches = 0;
};

struct BridgeMessage {
  std::string page;
  std::variant<CallMessage, ListenMessage, UnlistenMessage, ReadyMessage> body;
};

/// The message, or why it is not one. A call without args has an empty argument object.
Expected<BridgeMessage> parse_bridge_message(std::string_view text);

/// The script that defines `window.__CORVEL_HOST__` (kind "desktop") at document start. It
/// posts to the script message handler `handler` and takes events through
/// `window.__CORVEL_DELIVER__(events)`, an array in emission order.
std::string bridge_script(std::string_view handler);

/// The JavaScript that hands one batch (a JSON array of events) to the page's bridge.
std::string delivery_script(std::string_view batch_json);

}  // namespace corvel::desktop
