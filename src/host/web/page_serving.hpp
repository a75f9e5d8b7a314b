#pragma once
#include <string>
#include <string_view>

namespace corvel::web {

/// The inline script that defines `window.__CORVEL_HOST__` (kind "web"): calls over the
/// WebSocket at `/bridge`, events from `/events`, with the session token read from the page
/// address (`#token=…`).
std::string_view bridge_script();

/// The entry document with the bridge script placed before its first script, so that the
/// bridge exists before any page code runs.
std::string with_bridge_script(std::string_view html);

/// Whether an Accept-Encoding header lets the response be Brotli-encoded ("br", or "*",
/// unless refused with q=0).
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace corvel::web
