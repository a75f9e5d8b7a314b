#include "host/gtk/bridge_message.hpp"

namespace corvel::desktop {
namespace {

// Subscriptions are shared per event name: the host hears of the first listener and of the
// last one leaving. A listener waits for the host's confirmation of its name. Handler errors
// are rethrown outside the delivery so that one faulty handler never stops the others.
constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window.__CORVEL_HOST__) return;
  const channel = window.webkit.messageHandlers["@HANDLER@"];
  const page = (crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2) + Date.now());
  const post = (message) => channel.postMessage(JSON.stringify({ page, ...message }));
  const failure = (error) => new Error(error instanceof Error ? error.message : String(error));
  const listeners = new Map();
  const invoke = (name, args) =>
    post({ cmd: String(name), args: args ?? {} }).then(
      (text) => JSON.parse(text),
      (error) => { throw failure(error); });
  const listen = (event, handler) => {
    const name = String(event);
    let entry = listeners.get(name);
    if (!entry) {
      entry = { handlers: new Set(), ready: post({ listen: name }) };
      listeners.set(name, entry);
    }
    const own = { handler };
    entry.handlers.add(own);
    const stop = () => {
      if (!entry.handlers.delete(own)) return;
      if (entry.handlers.size === 0 && listeners.get(name) === entry) {
        listeners.delete(name);
        post({ unlisten: name }).catch(() => {});
      }
    };
    return entry.ready.then(() => stop, (error) => { stop(); throw failure(error); });
  };
  const deliver = (events) => {
    for (const message of events) {
      const entry = listeners.get(message.event);
      if (!entry) continue;
      for (const own of entry.handlers) {
        try { own.handler(message.payload); } catch (error) { setTimeout(() => { throw error; }); }
      }
    }
  };
  Object.defineProperty(window, "__CORVEL_DELIVER__", { value: deliver });
  Object.defineProperty(window, "__CORVEL_HOST__", {
    value: Object.freeze({ kind: "desktop", invoke, listen }),
    enumerable: true,
  });
})();
)JS";

Expected<std::string> text_field(const Json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string())
    return fail(std::string("bridge message needs a string \"") + key + "\"");
  return it->get<std::string>();
}

}  // namespace

Expected<BridgeMessage> parse_bridge_message(std::string_view text) {
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return fail("bridge message is not JSON");
  if (!message.is_object()) return fail("bridge message is not a JSON object");
  auto page = text_field(message, "page");
  if (!page) return fail(page.error());

  BridgeMessage out{std::move(*page), CallMessage{}};
  if (message.contains("cmd")) {
    auto cmd = text_field(message, "cmd");
    if (!cmd) return fail(cmd.error());
    Json args = Json::object();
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
  } else {
    return fail("bridge message is neither a call nor a subscription");
  }
  return out;
}

std::string bridge_script(std::string_view handler) {
  std::string script(kBridgeScript);
  const std::string_view mark = "@HANDLER@";
  script.replace(script.find(mark), mark.size(), handler);
  return script;
}

std::string delivery_script(std::string_view batch_json) {
  // A plain call with one JSON argument takes JavaScriptCore's JSONP path (its JSON reader)
  // instead of the full script parser: about twice the events per second in a flood, and the
  // batch needs no second encoding.
  std::string script = "__CORVEL_DELIVER__(";
  script.reserve(script.size() + batch_json.size() + 2);
  script += batch_json;
  script += ")";
  return script;
}

}  // namespace corvel::desktop
