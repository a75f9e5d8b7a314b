/*
 * Turns the page's JSON text into a typed BridgeMessage and builds the scripts that go the other
 * way. Parsing checks the outer shape first, then `page`, then the one key that decides the kind;
 * the first failed check is the error returned.
 */
#include "host/gtk/bridge_message.hpp"

#include "host/common/bridge_scripts.hpp"

namespace corvel::desktop {
namespace {

Expected<std::string> text_field(const Json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string())
    return fail(std::string("bridge message needs a string \"") + key + "\"");
  return it->get<std::string>();
}

}  // namespace

Expected<BridgeMessage> parse_bridge_message(std::string_view text) {
  // With exceptions off, malformed or empty text yields a discarded value, which the next line
  // turns into an error.
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return fail("bridge message is not JSON");
  if (!message.is_object()) return fail("bridge message is not a JSON object");
  auto page = text_field(message, "page");
  if (!page) return fail(page.error());

  BridgeMessage out{std::move(*page), CallMessage{}};
  // The keys are tried in this order, so a message with both "cmd" and "listen" is a call. A key
  // that is present with the wrong type is an error and does not fall through to the next kind.
  if (message.contains("cmd")) {
    auto cmd = text_field(message, "cmd");
    if (!cmd) return fail(cmd.error());
    Json args = Json::object();
    // Only null is replaced; an array such as [1] is passed on for the receiver to judge.
    if (auto it = message.find("args"); it != message.end() && !it->is_null()) args = std::move(*it);
    out.body = CallMessage{std::move(*cmd), std::move(args)};
  } else if (message.contains("listen")) {
    auto event = text_field(message, "listen");
    if (!event) return fail(event.error());
    out.body = ListenMessage{std::move(*event)};
  } else if (message.contains("unlisten")) {
    auto event = text_field(message, "unlisten");
    if (!event) return fail(event.error());
    out.body = UnlistenMessage{std::move(*event)};
  } else if (auto it = message.find("ready"); it != message.end()) {
    // 12 is accepted, while -1, 1.5 and "3" are refused.
    if (!it->is_number_unsigned()) return fail("bridge message needs a count \"ready\"");
    out.body = ReadyMessage{it->get<std::uint64_t>()};
  } else {
    return fail("bridge message is neither a call nor a subscription");
  }
  return out;
}

std::string bridge_script(std::string_view handler) {
  std::string script(host::desktop_bridge_script());
  const std::string_view mark = "@HANDLER@";
  // The first mark is filled in. The script has to contain one, since `replace` throws
  // std::out_of_range when `find` returns npos.
  script.replace(script.find(mark), mark.size(), handler);
  return script;
}

std::string delivery_script(std::string_view batch_json) {
  // A plain call with one JSON argument takes JavaScriptCore's JSONP path (its JSON reader)
  // instead of the full script parser: about twice the events per second in a flood, and the
  // batch needs no second encoding.
  std::string script = "__CORVEL_DELIVER__(";
  script.reserve(script.size() + batch_json.size() + 2);
  // The batch goes in unquoted: [1] gives `__CORVEL_DELIVER__([1])`.
  script += batch_json;
  script += ")";
  return script;
}

}  // namespace corvel::desktop
