#pragma once
// What the web host's connections (connection.cpp) and event streams (event_stream.cpp) share.
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "host/web/serving.hpp"

namespace corvel::web {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

inline std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

/// A short text answer.
Response plain_response(boost::beast::http::status status, const Request& req, std::string_view text);

/// Answers a request for `path` that this host must not serve (wrong host, origin or token, or
/// the host is ending) with a refusal and true; false when it may go on.
boost::asio::awaitable<bool> refuse_unless_allowed(const Serving& serving, boost::beast::tcp_stream& stream,
                                                   const Request& req, std::string_view path);

/// `GET /events`: the page's event stream, until either side ends it.
boost::asio::awaitable<void> serve_events(Serving& serving, boost::beast::tcp_stream stream, Request req);

}  // namespace corvel::web
