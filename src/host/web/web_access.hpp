#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace corvel::web {

/// 128 random bits from the kernel, as 32 lower-case hex digits. New for every start.
std::string new_session_token();

/// The token `--serve` keeps in `path` (a file of a private folder) so that an open page still
/// gets in after a restart: the one there, or a new one written there (mode 0600) when there is
/// none, it is not a token, or `fresh` asks for a new one. Fails with the reason it cannot be
/// written.
Expected<std::string> kept_session_token(const std::filesystem::path& path, bool fresh);

/// Compares in time that depends only on the lengths, so that a guess learns nothing from
/// how long the refusal took.
bool same_token(std::string_view given, std::string_view expected);

/// True when a Host header names the loopback address being served ("127.0.0.1:{port}" or
/// "localhost:{port}"). Anything else may be a DNS-rebinding page that resolved its own name
/// to 127.0.0.1.
bool host_allowed(std::string_view host, uint16_t port);

/// True when an Origin header, if any, is the page served here.
bool origin_allowed(std::optional<std::string_view> origin, uint16_t port);

/// The raw value of one query parameter of a request target, if present.
std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name);

/// The target without its query.
std::string_view target_path(std::string_view target);

/// Whether a request for one of the bridge's own paths (the WebSocket at "/bridge", the event
/// stream at "/events") may go ahead: that path, right token, loopback Host, own Origin.
bool bridge_request_allowed(std::string_view path, std::string_view target, std::string_view host,
                            std::optional<std::string_view> origin, uint16_t port, std::string_view token);

/// The bridge upgrade: bridge_request_allowed for "/bridge".
bool bridge_upgrade_allowed(std::string_view target, std::string_view host,
                            std::optional<std::string_view> origin, uint16_t port, std::string_view token);

}  // namespace corvel::web
