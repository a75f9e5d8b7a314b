/*
 * Reads a bridge message into a call or a refusal and builds the text of a reply. The id travels
 * between the two as dumped JSON and is put back unescaped, so 7 stays 7 and "a" keeps its quotes.
 */
#include "host/web/bridge_protocol.hpp"


namespace corvel::web {

std::optional<std::variant<BridgeCall, BridgeRefusal>> parse_bridge_request(std::string_view text) {
  Json request = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded() || !request.is_object()) return std::nullopt;
  const auto id_it = request.find("id");
  if (id_it == request.end() || !(id_it->is_number() || id_it->is_string())) return std::nullopt;
  std::string id = id_it->dump();

  const auto cmd_it = request.find("cmd");
  if (cmd_it == request.end() || !cmd_it->is_string())
    return BridgeRefusal{std::move(id), "invalid request: `cmd` must be a command name"};
  BridgeCall call{std::move(id), cmd_it->get<std::string>(), Json::object()};
  // Arguments are taken whatever their JSON type, so a command must check them itself; left out,
  // they are an empty object.
  if (const auto args_it = request.find("args"); args_it != request.end()) call.args = std::move(*args_it);
  return call;
}

std::string reply_text(const std::string& id, const CommandReply& reply) {
  std::string out;
  out.reserve(reply.text.size() + id.size() + 32);
  out += "{\"id\":";
  out += id;
  if (reply.ok) {
    out += ",\"ok\":true,\"value\":";
    // A successful reply's text must already be JSON, as it goes in unchanged; an empty one
    // becomes null because a bare "value": would not parse. An error is plain text and gets
    // escaped.
    out += reply.text.empty() ? std::string_view("null") : std::string_view(reply.text);
  } else {
    out += ",\"ok\":false,\"error\":";
    append_json_text(out, reply.text);
  }
  out += '}';
  return out;
}

}  // namespace corvel::web
