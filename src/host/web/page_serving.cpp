#include "host/web/page_serving.hpp"

#include <algorithm>
#include <cctype>

#include "support/utf8.hpp"

namespace corvel::web {
namespace {

// Requests made while no connection is open wait in `waiting` for the next one. When a
// connection closes, every unanswered call fails (its reply can no longer come) and the bridge
// connects again, so that a page the host dropped for falling behind recovers. Events may arrive
// one by one or as an array in emission order.
constexpr std::string_view kBridgeScript = R"JS(<script>
(() => {
  "use strict";
  let token = new URLSearchParams(location.hash.slice(1)).get("token");
  try {
    if (token) sessionStorage.setItem("corvel-token", token);
    else token = sessionStorage.getItem("corvel-token");
  } catch (_) {}
  const address = (location.protocol === "https:" ? "wss:" : "ws:") + "//" + location.host +
    "/bridge?token=" + encodeURIComponent(token || "");
  const waiting = [];
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let socket = null;
  let retryDelay = 250;
  const receive = (message) => {
    if (message === null || typeof message !== "object") return;
    if (typeof message.event === "string") {
      const handlers = listeners.get(message.event);
      if (!handlers) return;
      for (const entry of handlers) {
        try { entry.handler(message.payload); } catch (error) { setTimeout(() => { throw error; }); }
      }
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(new Error(String(message.error)));
  };
  const connect = () => {
    const current = new WebSocket(address);
    socket = current;
    current.addEventListener("open", () => {
      retryDelay = 250;
      for (const text of waiting) current.send(text);
      waiting.length = 0;
    });
    current.addEventListener("message", (event) => {
      let data;
      try { data = JSON.parse(event.data); } catch (_) { return; }
      if (Array.isArray(data)) for (const message of data) receive(message);
      else receive(data);
    });
    current.addEventListener("close", () => {
      socket = null;
      waiting.length = 0;
      const closed = new Error("The connection to Corvel was closed");
      const calls = [...pending.values()];
      pending.clear();
      for (const call of calls) call.reject(closed);
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(2 * retryDelay, 5000);
    });
  };
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    const text = JSON.stringify({ id, cmd: String(name), args: args ?? {} });
    pending.set(id, { resolve, reject });
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
    else waiting.push(text);
  });
  const listen = (event, handler) => {
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, handlers = new Set());
    const entry = { handler };
    handlers.add(entry);
    return Promise.resolve(() => { handlers.delete(entry); });
  };
  Object.defineProperty(window, "__CORVEL_HOST__", {
    value: Object.freeze({ kind: "web", invoke, listen }),
    enumerable: true,
  });
  connect();
})();
</script>
)JS";

bool iequals_at(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

size_t ifind(std::string_view text, std::string_view word) {
  for (size_t at = 0; at + word.size() <= text.size(); ++at)
    if (iequals_at(text, at, word)) return at;
  return std::string_view::npos;
}

}  // namespace

std::string_view bridge_script() { return kBridgeScript; }

std::string with_bridge_script(std::string_view html) {
  size_t at = ifind(html, "<script");
  if (at == std::string_view::npos) at = ifind(html, "</head");
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(html.size() + kBridgeScript.size());
  out.append(html.substr(0, at));
  out.append(kBridgeScript);
  out.append(html.substr(at));
  return out;
}

bool accepts_brotli(std::string_view accept_encoding) {
  std::optional<bool> brotli;
  bool any = false;
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);

    const size_t semi = item.find(';');
    std::string coding(trim_ascii_space(item.substr(0, semi)));
    std::transform(coding.begin(), coding.end(), coding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool allowed = true;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      while (!params.empty()) {
        const size_t next = params.find(';');
        const std::string_view param = trim_ascii_space(params.substr(0, next));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          // q=0, q=0.0, q=0.000 refuse; any other weight accepts.
          const std::string_view weight = param.substr(2);
          allowed = weight.find_first_not_of("0.") != std::string_view::npos;
        }
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      }
    }
    if (coding == "br") brotli = allowed;
    else if (coding == "*") any = allowed;
  }
  return brotli.value_or(any);
}

}  // namespace corvel::web
