#include "host/web/web_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <functional>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/web/page_serving.hpp"
#include "lib/command_table.hpp"
#include "test_support.hpp"

extern char** environ;

namespace corvel::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using corvel::testing::ScopedEnv;
using corvel::testing::TempDir;

// A small page set with known bytes, so that every answer can be compared exactly: the host
// must pass the stored bytes through untouched and expand them only for clients that cannot
// take them. The compiled-in page is served in a test of its own.
constexpr std::string_view kIndexHtml =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Corvel</title>"
    "<script type=\"module\" crossorigin src=\"./assets/index-t3st.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>";
constexpr std::string_view kScript = "document.getElementById('root').textContent = 'hello';";

const PageAsset kAssets[] = {
    {"/index.html", "text/html", "\x8b\x03\x80<stored index>\x03"},
    {"/assets/index-t3st.js", "text/javascript", "\x1b\x36\x00\xf8stored script bytes\x00\x01"},
};

const PageAsset* find_test_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const auto& asset : kAssets)
    if (asset.path == path) return &asset;
  return nullptr;
}

std::optional<std::string> expand_test_asset(const PageAsset& asset) {
  if (asset.path == "/index.html") return std::string(kIndexHtml);
  if (asset.path == "/assets/index-t3st.js") return std::string(kScript);
  return std::nullopt;
}

constexpr auto kWait = std::chrono::seconds(20);

struct HttpAnswer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  /// The header's value; "" when absent.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

HttpAnswer http_get(uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(kWait);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  for (const auto& [name, value] : headers) req.set(name, value);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  HttpAnswer answer{res.result_int(), {}, res.body()};
  for (const auto& field : res) answer.headers[std::string(field.name_string())] = std::string(field.value());
  return answer;
}

/// A bridge client as a browser page would be, on its own loop; every wait is bounded.
class BridgeClient {
 public:
  /// Asks for the bridge; returns the status of the server's answer (101 when accepted).
  unsigned connect(uint16_t port, const std::string& target, const std::string& host,
                   std::optional<std::string> origin = std::nullopt, int receive_buffer = 0) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.open(tcp::v4());
    // A small buffer makes a client that never reads fall behind after little data.
    if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kWait;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    websocket::response_type res;
    const auto ec = wait([&](auto done) { ws_.async_handshake(res, host, target, done); });
    if (ec && ec != websocket::error::upgrade_declined) return 0;
    return res.result_int();
  }

  beast::error_code send(const std::string& text) {
    return wait([&](auto done) { ws_.async_write(asio::buffer(text), done); });
  }

  /// The next message, or nullopt once the connection has ended.
  std::optional<std::string> read() {
    buffer_.consume(buffer_.size());
    const auto ec = wait([&](auto done) { ws_.async_read(buffer_, done); });
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer_.cdata());
  }

  /// Sends a request and waits for its reply.
  Json call(int id, const std::string& cmd, const Json& args = Json::object()) {
    EXPECT_FALSE(send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    for (;;) {
      auto text = read();
      if (!text) {
        ADD_FAILURE() << "connection ended before the reply to " << cmd;
        return Json();
      }
      Json message = Json::parse(*text);
      if (message.is_object() && message.contains("id")) return message;
      ADD_FAILURE() << "not a reply: " << *text;
    }
  }

  const websocket::close_reason& close_reason() const { return ws_.reason(); }

 private:
  // Runs one operation to completion; a hang becomes a failure instead of a stuck test.
  template <class Start>
  beast::error_code wait(Start start) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    // Only until this operation is done: the stream's own timers may keep the loop busy longer.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!result && io_.run_one_until(deadline) > 0) {
    }
    if (!result) {
      ADD_FAILURE() << "no answer from the host in time";
      beast::get_lowest_layer(ws_).socket().close();
      io_.restart();
      io_.run();
      return asio::error::timed_out;
    }
    return *result;
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
};

/// A core and a web host on a free port, serving on a thread of its own, with HOME in a fresh folder.
class WebHostTest : public ::testing::Test {
 protected:
  void start(WebHostOptions options = {}, PageSource pages = {find_test_asset, expand_test_asset}) {
    events = std::make_shared<host::EventFanout>();
    ctx = AppContext{state, events, pool.executor()};
    dispatcher = std::make_unique<CommandDispatcher>(ctx, core_commands());
    options.port = 0;
    options.pages = std::move(pages);
    auto opened = WebHost::open(*dispatcher, events, std::move(options));
    ASSERT_TRUE(opened) << opened.error();
    host = std::move(opened.value());
    server = std::thread([this] { host->run(); });
  }

  void TearDown() override {
    if (host) {
      host->stop();
      server.join();
      host.reset();
    }
    pool.stop();
  }

  std::string here() const { return "127.0.0.1:" + std::to_string(host->port()); }
  std::string bridge_target() const { return "/bridge?token=" + host->token(); }

  void connect(BridgeClient& client) {
    ASSERT_EQ(client.connect(host->port(), bridge_target(), here(), "http://" + here()), 101u);
  }

  /// Waits until the host counts this many clients (connections register asynchronously).
  bool clients_become(size_t count) { return counted(count, [this] { return host->client_count(); }); }
  bool streams_become(size_t count) { return counted(count, [this] { return host->event_stream_count(); }); }
  bool counted(size_t count, const std::function<size_t()>& now) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (now() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void emit_log(const std::string& service, size_t seq, size_t pad = 0) {
    const std::vector<std::string> lines{std::to_string(seq) + std::string(pad, 'x')};
    emit_logs(ctx, LogLines{service, "stdout", "2025-01-01T00:00:00Z", lines});
  }

  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv xdg_env{"XDG_CONFIG_HOME", std::nullopt};
  TaskPool pool{4};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<host::EventFanout> events;
  AppContext ctx;
  std::unique_ptr<CommandDispatcher> dispatcher;
  std::unique_ptr<WebHost> host;
  std::thread server;
};

/// A page's event stream, read as a browser's fetch would read it; every wait is bounded.
class EventStreamClient {
 public:
  /// Asks for the stream; returns the status of the answer.
  unsigned open(uint16_t port, const std::string& target, const std::string& host, int receive_buffer = 0) {
    socket_.open(tcp::v4());
    if (receive_buffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    timeval limit{static_cast<time_t>(kWait.count()), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    asio::write(socket_, asio::buffer(request));
    beast::error_code ec;
    const size_t end = asio::read_until(socket_, asio::dynamic_buffer(data_), "\r\n\r\n", ec);
    if (ec) return 0;
    head_ = data_.substr(0, end);
    data_.erase(0, end);
    return static_cast<unsigned>(std::stoi(head_.substr(9, 3)));
  }
  const std::string& head() const { return head_; }

  /// The next batch, or nullopt once the stream has ended.
  std::optional<Json> next() {
    beast::error_code ec;
    const size_t end = asio::read_until(socket_, asio::dynamic_buffer(data_), "\n", ec);
    if (ec) return std::nullopt;
    Json batch = Json::parse(data_.substr(0, end - 1));
    data_.erase(0, end);
    return batch;
  }

  /// Flattened as a page sees them: "event:{name}:{serviceId}:{status}", "skipped:{service}:{n}",
  /// "{service}:{line}".
  static void flatten(const Json& batch, std::vector<std::string>& out) {
    for (const Json& item : batch) {
      if (item.contains("event")) {
        const Json& payload = item.at("payload");
        out.push_back("event:" + item.at("event").get<std::string>() + ":" + payload.at("serviceId").get<std::string>() +
                      ":" + payload.value("status", ""));
        continue;
      }
      const Json& log = item.at("log");
      const std::string service = log.at("serviceId");
      if (log.contains("skipped")) out.push_back("skipped:" + service + ":" + log.at("skipped").dump());
      for (const Json& line : log.at("lines")) out.push_back(service + ":" + line.get<std::string>());
    }
  }

  /// Reads until `done` holds for what was seen, or the stream ends.
  std::vector<std::string> read_until(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::vector<std::string> seen;
    while (!done(seen)) {
      auto batch = next();
      if (!batch) break;
      flatten(*batch, seen);
    }
    return seen;
  }

  void close() {
    beast::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
  std::string data_;
  std::string head_;
};

size_t count_lines(const std::vector<std::string>& seen) {
  return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [](const std::string& s) {
    return !s.starts_with("event:") && !s.starts_with("skipped:");
  }));
}

TEST_F(WebHostTest, ServesThePageFilesAsStoredOrExpanded) {
  start();
  const std::string js = "/assets/index-t3st.js";
  const std::string stored_js(kAssets[1].brotli);
  const std::string index = with_bridge_script(kIndexHtml);
  struct Case {
    std::string target;
    std::optional<std::string> accept;
    unsigned status;
    std::string encoding;  // "" when none
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {js, "gzip, deflate, br", 200, "br", stored_js, "text/javascript"},
      {js, "*", 200, "br", stored_js, "text/javascript"},
      {js, "gzip, deflate", 200, "", std::string(kScript), "text/javascript"},
      {js, std::nullopt, 200, "", std::string(kScript), "text/javascript"},
      {js, "br;q=0, *", 200, "", std::string(kScript), "text/javascript"},
      {js, "BR;q=0.5", 200, "br", stored_js, "text/javascript"},
      {js + "?v=2", "br", 200, "br", stored_js, "text/javascript"},
      // The entry document carries the bridge, so it is always sent edited and expanded.
      {"/", "gzip, deflate, br", 200, "", index, "text/html"},
      {"/index.html", std::nullopt, 200, "", index, "text/html"},
      {"/assets/other.js", "br", 404, "", "", ""},
      {"/favicon.ico", std::nullopt, 404, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " with " + c.accept.value_or("no Accept-Encoding"));
    std::map<std::string, std::string> headers{{"Host", here()}};
    if (c.accept) headers["Accept-Encoding"] = *c.accept;
    const auto answer = http_get(host->port(), c.target, headers);
    EXPECT_EQ(answer.status, c.status);
    if (c.status != 200) continue;
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.header("Content-Encoding"), c.encoding);
    EXPECT_EQ(answer.header("Content-Type"), c.type);
  }
}

TEST_F(WebHostTest, ServesEveryCompiledInPageFile) {
  start({}, PageSource{find_page_asset, expand_page_asset});
  ASSERT_FALSE(page_assets().empty());
  ASSERT_NE(find_page_asset("/index.html"), nullptr);
  for (const PageAsset& asset : page_assets()) {
    const std::string path(asset.path);
    SCOPED_TRACE(path);
    const auto expanded = expand_page_asset(asset);
    ASSERT_TRUE(expanded);
    const auto packed = http_get(host->port(), path, {{"Host", here()}, {"Accept-Encoding", "gzip, deflate, br"}});
    const auto plain = http_get(host->port(), path, {{"Host", here()}});
    ASSERT_EQ(packed.status, 200u);
    ASSERT_EQ(plain.status, 200u);
    EXPECT_EQ(packed.header("Content-Type"), asset.content_type);
    EXPECT_EQ(plain.header("Content-Type"), asset.content_type);
    EXPECT_FALSE(plain.headers.contains("Content-Encoding"));
    if (path == "/index.html") {
      EXPECT_FALSE(packed.headers.contains("Content-Encoding"));
      EXPECT_EQ(packed.body, with_bridge_script(*expanded));
      EXPECT_EQ(plain.body, packed.body);
    } else {
      EXPECT_EQ(packed.header("Content-Encoding"), "br");
      EXPECT_EQ(packed.body, asset.brotli);
      EXPECT_EQ(plain.body, *expanded);
    }
  }
  // The real entry document gets the bridge ahead of its module script.
  const auto index = http_get(host->port(), "/", {{"Host", here()}}).body;
  EXPECT_LT(index.find("__CORVEL_HOST__"), index.find("type=\"module\""));
}

TEST_F(WebHostTest, EntryDocumentDefinesTheBridgeBeforeThePageScript) {
  start();
  const auto answer = http_get(host->port(), "/", {{"Host", here()}});
  ASSERT_EQ(answer.status, 200u);
  const size_t bridge = answer.body.find("__CORVEL_HOST__");
  const size_t page = answer.body.find("<script type=\"module\"");
  ASSERT_NE(bridge, std::string::npos);
  ASSERT_NE(page, std::string::npos);
  EXPECT_LT(bridge, page);
  EXPECT_NE(answer.body.find("kind: \"web\""), std::string::npos);
  EXPECT_NE(answer.body.find("\"/bridge\""), std::string::npos);
  EXPECT_NE(answer.body.find("\"/events\""), std::string::npos);
  // Nothing of the session travels in the document: the token comes from the address.
  EXPECT_EQ(answer.body.find(host->token()), std::string::npos);
}

TEST_F(WebHostTest, PageRequestsNamingAnotherHostAreRefused) {
  start();
  const std::string port = std::to_string(host->port());
  for (const std::string& bad : std::vector<std::string>{"evil.example:" + port, "127.0.0.1:1", "127.0.0.1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(http_get(host->port(), "/", {{"Host", bad}}).status, 403u);
  }
  EXPECT_EQ(http_get(host->port(), "/", {{"Host", "localhost:" + port}}).status, 200u);
}

TEST_F(WebHostTest, CommandsRoundTripThroughTheBridge) {
  start();
  BridgeClient client;
  connect(client);
  const Json detection = {{"folderLabel", "shop"},
                          {"services",
                           {{{"id", "11111111-1111-4111-8111-111111111111"},
                             {"name", "shop"},
                             {"command", "npm run dev"},
                             {"cwd", "/w/shop"},
                             {"enabled", true}}}},
                          {"warnings", Json::array()}};
  const Json created = client.call(1, "create_project_from_detection", {{"detection", detection}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  EXPECT_EQ(created["id"], 1);

  const Json listed = client.call(2, "list_projects");
  EXPECT_EQ(listed["id"], 2);
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["value"].size(), 1u);
  EXPECT_EQ(listed["value"][0], created["value"]);
  // Arguments are optional for commands without any.
  EXPECT_FALSE(client.send(R"({"id":"third","cmd":"list_projects"})"));
  const Json third = Json::parse(client.read().value_or("null"));
  EXPECT_EQ(third["id"], "third");
  EXPECT_EQ(third["value"], listed["value"]);
}

TEST_F(WebHostTest, ErrorsTravelAsText) {
  start();
  BridgeClient client;
  connect(client);
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"list_projectz", Json::object(), "Command list_projectz not found"},
      {"List_projects", Json::object(), "Command List_projects not found"},
      {"get_recent_logs", Json::object(),
       "invalid args `serviceId` for command `get_recent_logs`: command get_recent_logs missing required key serviceId"},
      {"host_open_url", {{"url", "https://example.com"}}, "host service host_open_url is not available here"},
      {"host_pick_folder", Json::object(), "host service host_pick_folder is not available here"},
      {"host_write_clipboard", {{"text", "x"}}, "host service host_write_clipboard is not available here"},
      {"host_confirm", Json::object(), "host service host_confirm is not available here"},
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const Json reply = client.call(++id, c.cmd, c.args);
    EXPECT_EQ(reply, (Json{{"id", id}, {"ok", false}, {"error", c.error}}));
  }
}

TEST_F(WebHostTest, ListsFoldersOfTheHomeFolder) {
  start();
  fs::create_directories(home / "beta");
  fs::create_directories(home / "Alpha/inner");
  fs::create_directories(home / ".cache");
  home.write("notes.txt", "x");
  BridgeClient client;
  connect(client);
  const Json reply = client.call(1, "host_list_folders", {{"path", nullptr}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], (Json{{"path", home.path().string()},
                                  {"parent", home.path().parent_path().string()},
                                  {"folders", {"Alpha", "beta"}}}));
}

TEST_F(WebHostTest, MalformedRequestsCloseOnlyWhenNoIdCanBeRead) {
  start();
  struct Case {
    std::string text;
    std::optional<std::string> error;  // nullopt: the connection is closed
  };
  const Case cases[] = {
      {"not json", std::nullopt},
      {R"({"cmd":"list_projects"})", std::nullopt},
      {R"([{"id":1,"cmd":"list_projects"}])", std::nullopt},
      {R"({"id":{"n":1},"cmd":"list_projects"})", std::nullopt},
      {R"({"id":5})", "invalid request: `cmd` must be a command name"},
      {R"({"id":6,"cmd":42})", "invalid request: `cmd` must be a command name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BridgeClient client;
    connect(client);
    ASSERT_FALSE(client.send(c.text));
    const auto answer = client.read();
    if (!c.error) {
      EXPECT_FALSE(answer) << *answer;
      continue;
    }
    ASSERT_TRUE(answer);
    const Json reply = Json::parse(*answer);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], *c.error);
    // The connection stays usable.
    EXPECT_EQ(client.call(99, "list_projects")["ok"], true);
  }
}

TEST_F(WebHostTest, BridgeRefusesForeignOrUnauthorisedUpgrades) {
  start();
  const std::string port = std::to_string(host->port());
  const std::string own = "http://127.0.0.1:" + port;
  std::string wrong_token = host->token();
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';
  struct Case {
    std::string name;
    std::string target;
    std::string host;
    std::optional<std::string> origin;
    unsigned status;
  };
  const Case cases[] = {
      {"no token", "/bridge", here(), own, 403},
      {"empty token", "/bridge?token=", here(), own, 403},
      {"wrong token", "/bridge?token=" + wrong_token, here(), own, 403},
      {"token prefix", "/bridge?token=" + host->token().substr(0, 16), here(), own, 403},
      {"foreign origin", bridge_target(), here(), "http://evil.example", 403},
      {"origin on another port", bridge_target(), here(), "http://127.0.0.1:1", 403},
      {"https origin", bridge_target(), here(), "https://127.0.0.1:" + port, 403},
      {"rebound host name", bridge_target(), "evil.example:" + port, std::nullopt, 403},
      {"rebound host with own origin", bridge_target(), "evil.example:" + port, own, 403},
      {"host on another port", bridge_target(), "127.0.0.1:1", std::nullopt, 403},
      {"another path", "/bridge/x?token=" + host->token(), here(), own, 404},
      {"no origin (not a browser)", bridge_target(), here(), std::nullopt, 101},
      {"localhost", bridge_target(), "localhost:" + port, "http://localhost:" + port, 101},
      {"own origin", bridge_target() + "&x=1", here(), own, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeClient client;
    EXPECT_EQ(client.connect(host->port(), c.target, c.host, c.origin), c.status);
    if (c.status == 101) {
      // Accepted clients are heard; refused ones never got a session that could run anything.
      EXPECT_EQ(client.call(1, "list_projects")["ok"], true);
    } else {
      EXPECT_EQ(host->client_count(), 0u);
    }
  }
}

TEST_F(WebHostTest, OversizedMessageClosesOnlyItsConnection) {
  start();
  BridgeClient big, other;
  connect(big);
  connect(other);
  ASSERT_TRUE(clients_become(2));
  // Just under the limit is still a request like any other.
  const std::string padding(1 << 20, 'p');
  EXPECT_EQ(other.call(1, "list_projects", {{"padding", padding}})["ok"], true);

  std::string oversized = R"({"id":1,"cmd":"list_projects","args":{"padding":")";
  oversized += std::string(16 * 1024 * 1024 - oversized.size() - 3 + 1, 'p');
  oversized += "\"}}";
  ASSERT_EQ(oversized.size(), 16u * 1024 * 1024 + 1);
  big.send(oversized);  // may fail part-way: the host stops listening
  EXPECT_FALSE(big.read());
  EXPECT_TRUE(clients_become(1));
  EXPECT_EQ(other.call(2, "list_projects")["ok"], true);
}

TEST_F(WebHostTest, EventsReachEveryStreamInEmissionOrder) {
  start();
  EventStreamClient first, second;
  ASSERT_EQ(first.open(host->port(), "/events?token=" + host->token(), here()), 200u);
  ASSERT_EQ(second.open(host->port(), "/events?token=" + host->token(), here()), 200u);
  EXPECT_NE(first.head().find("Content-Type: application/x-ndjson"), std::string::npos) << first.head();
  EXPECT_NE(first.head().find("Cache-Control: no-store"), std::string::npos);
  ASSERT_TRUE(streams_become(2));

  constexpr size_t kPerEmitter = 1500;  // within what may wait per service
  std::vector<std::thread> emitters;
  for (const std::string service : {"svc-a", "svc-b"})
    emitters.emplace_back([this, service] {
      for (size_t i = 0; i < kPerEmitter; ++i) emit_log(service, i);
    });
  for (auto& t : emitters) t.join();
  emit_event(ctx, "service-status", ServiceState{"svc-a", ServiceStatus::Stopped, std::nullopt, std::nullopt});

  const auto until_status = [](const std::vector<std::string>& seen) {
    return !seen.empty() && seen.back() == "event:service-status:svc-a:stopped";
  };
  std::vector<std::string> seen[2] = {first.read_until(until_status), second.read_until(until_status)};
  for (auto& flat : seen) {
    std::map<std::string, size_t> next;
    for (size_t i = 0; i + 1 < flat.size(); ++i) {
      const std::string service = flat[i].substr(0, flat[i].find(':'));
      EXPECT_EQ(flat[i], service + ":" + std::to_string(next[service]++)) << "in order, none skipped";
    }
    EXPECT_EQ(next["svc-a"], kPerEmitter);
    EXPECT_EQ(next["svc-b"], kPerEmitter);
  }
  EXPECT_EQ(seen[0], seen[1]) << "both pages see one and the same order";
}

TEST_F(WebHostTest, EventStreamRefusesForeignOrUnauthorisedRequests) {
  start();
  struct Case {
    std::string target;
    std::string host;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"/events", here(), 403},
      {"/events?token=wrong", here(), 403},
      {"/events?token=" + host->token(), "evil.example:" + std::to_string(host->port()), 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.host);
    EventStreamClient client;
    EXPECT_EQ(client.open(host->port(), c.target, c.host), c.status);
  }
  EXPECT_EQ(host->event_stream_count(), 0u);
}

TEST_F(WebHostTest, RepliesDoNotWaitForAPageThatReadsNoEvents) {
  start();
  // A page busy elsewhere: its event stream reads nothing while a flood piles up for it.
  EventStreamClient stream;
  ASSERT_EQ(stream.open(host->port(), "/events?token=" + host->token(), here(), 16 * 1024), 200u);
  BridgeClient page;
  connect(page);
  ASSERT_TRUE(streams_become(1));
  constexpr size_t kEvents = 8000, kPad = 2048;  // about 16 MB
  for (size_t i = 0; i < kEvents; ++i) emit_log("flood", i, kPad);
  EXPECT_EQ(page.call(7, "list_running"), (Json{{"id", 7}, {"ok", true}, {"value", Json::array()}}));
}

TEST_F(WebHostTest, APageThatFallsBehindGetsTheNewestLinesAndHowManyWereSkipped) {
  WebHostOptions options;
  options.event_limits.max_waiting_lines = 100;
  start(options);
  EventStreamClient slow, fast;
  ASSERT_EQ(slow.open(host->port(), "/events?token=" + host->token(), here(), 16 * 1024), 200u);
  ASSERT_EQ(fast.open(host->port(), "/events?token=" + host->token(), here()), 200u);
  ASSERT_TRUE(streams_become(2));

  // The fast page takes every round before the next is emitted; the slow one reads nothing
  // until the end, so everything beyond its socket buffers and its outbox's bound is skipped.
  constexpr size_t kRound = 50, kRounds = 200, kPad = 1024;
  size_t emitted = 0;
  std::vector<std::string> fast_seen;
  for (size_t r = 0; r < kRounds; ++r) {
    for (size_t i = 0; i < kRound; ++i) emit_log("flood", emitted++, kPad);
    auto got = fast.read_until([&](const auto& seen) { return count_lines(seen) == kRound; });
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](const auto& s) { return s.starts_with("skipped:"); }));
    fast_seen.insert(fast_seen.end(), got.begin(), got.end());
  }
  EXPECT_EQ(count_lines(fast_seen), emitted);
  emit_event(ctx, "service-status", ServiceState{"flood", ServiceStatus::Stopped, std::nullopt, std::nullopt});

  const auto slow_seen = slow.read_until([](const auto& seen) {
    return !seen.empty() && seen.back() == "event:service-status:flood:stopped";
  });
  ASSERT_FALSE(slow_seen.empty());
  EXPECT_EQ(slow_seen.back(), "event:service-status:flood:stopped") << "a status is never skipped";
  size_t lines = 0, skipped = 0, next = 0;
  for (const auto& s : slow_seen) {
    if (s.starts_with("skipped:flood:")) {
      skipped += std::stoul(s.substr(14));
      next += std::stoul(s.substr(14));
    } else if (s.starts_with("flood:")) {
      EXPECT_EQ(s.substr(6, s.find('x') - 6), std::to_string(next)) << "in order, around what was skipped";
      ++next;
      ++lines;
    }
  }
  EXPECT_GT(skipped, 0u);
  EXPECT_EQ(lines + skipped, emitted) << "every line is either there or counted";
  EXPECT_EQ(next, emitted);
}

TEST_F(WebHostTest, AClosedEventStreamIsForgotten) {
  start();
  EventStreamClient stream;
  ASSERT_EQ(stream.open(host->port(), "/events?token=" + host->token(), here()), 200u);
  ASSERT_TRUE(streams_become(1));
  ASSERT_EQ(events->attached(), 1u);
  stream.close();
  EXPECT_TRUE(streams_become(0));
  EXPECT_EQ(events->attached(), 0u);
}

// The program itself: `corvel --serve`, its one line, its exit codes.
struct Program {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

fs::path program_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "corvel"; }

Program spawn_corvel(const std::vector<std::string>& args, const fs::path& home) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string exe = program_path().string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=")) env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  Program program;
  const int rc = posix_spawn(&program.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + exe);
  program.out = out[0];
  program.err = err[0];
  return program;
}

/// Everything the descriptor yields until its end, or the first line when first_line.
std::string read_fd(int fd, bool first_line) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (first_line && text.find('\n') != std::string::npos) break;
  }
  return text;
}

/// The exit code, or -1 when the program did not end in time (it is then killed).
int wait_exit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(WebProgram, ServesUntilTerminatedThenExitsCleanly) {
  TempDir home;
  // Also a signal sent the moment the line appears, as a launcher that only wanted the address would.
  const struct {
    int signal;
    bool use_first;
  } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGTERM, false}};
  for (const auto [stop_signal, use_first] : cases) {
    SCOPED_TRACE(stop_signal);
    Program program = spawn_corvel({"--serve", "--port", "0"}, home.path());
    const std::string line = read_fd(program.out, true);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("Corvel is serving at http://127\\.0\\.0\\.1:(\\d+)/#token=([0-9a-f]{32})\n")))
        << line << read_fd(program.err, false);
    const auto port = static_cast<uint16_t>(std::stoi(m[1].str()));
    const std::string token = m[2];

    if (use_first) {
      BridgeClient client;
      EXPECT_EQ(client.connect(port, "/bridge?token=" + token, "127.0.0.1:" + std::to_string(port)), 101u);
      const Json reply = client.call(1, "list_projects");
      EXPECT_EQ(reply, (Json{{"id", 1}, {"ok", true}, {"value", Json::array()}}));
    }

    kill(program.pid, stop_signal);
    EXPECT_EQ(wait_exit(program.pid), 0);
    EXPECT_EQ(read_fd(program.out, false), "") << "exactly one line on standard output";
    close(program.out);
    close(program.err);
  }
}

TEST(WebProgram, BadOptionsAndTakenPortsEndWithAMessage) {
  TempDir home;
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string taken_port = std::to_string(taken.local_endpoint().port());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "usage: corvel"},
      {{"--serve", "--port"}, 2, "usage: corvel"},
      {{"--serve", "--port", "http"}, 2, "not a port number: http"},
      {{"--serve", "--port", "65536"}, 2, "not a port number: 65536"},
      {{"--serve", "--port", taken_port}, 1, "Cannot serve on 127.0.0.1:" + taken_port + ": Address already in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Program program = spawn_corvel(c.args, home.path());
    const std::string err = read_fd(program.err, false);
    EXPECT_EQ(wait_exit(program.pid), c.code);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(read_fd(program.out, false), "");
    close(program.out);
    close(program.err);
  }
}

/// A store with one project whose services run the given commands in `home`.
void store_services(const TempDir& home, const std::vector<std::string>& commands) {
  Json services = Json::array();
  for (size_t i = 0; i < commands.size(); ++i)
    services.push_back({{"id", "s" + std::to_string(i)}, {"name", "s" + std::to_string(i)}, {"command", commands[i]},
                        {"cwd", home.path().string()}, {"enabled", true}});
  const Json project = {{"id", "p"}, {"name", "p"}, {"services", services}, {"createdAt", "2026-01-01T00:00:00+00:00"}};
  home.write(".config/Corvel/db.json", Json::array({project}).dump());
}

/// Starts `corvel --serve`, connects a page and starts every stored service; answers their pids.
std::vector<pid_t> serve_and_start(const TempDir& home, size_t services, Program& program, BridgeClient& page,
                                   EventStreamClient* events = nullptr) {
  program = spawn_corvel({"--serve", "--port", "0"}, home.path());
  const std::string line = read_fd(program.out, true);
  std::smatch m;
  if (!std::regex_match(line, m, std::regex("Corvel is serving at http://127\\.0\\.0\\.1:(\\d+)/#token=([0-9a-f]{32})\n"))) {
    ADD_FAILURE() << line << read_fd(program.err, false);
    return {};
  }
  const std::string port = m[1];
  EXPECT_EQ(page.connect(static_cast<uint16_t>(std::stoi(port)), "/bridge?token=" + m[2].str(), "127.0.0.1:" + port), 101u);
  if (events) {
    EXPECT_EQ(events->open(static_cast<uint16_t>(std::stoi(port)), "/events?token=" + m[2].str(), "127.0.0.1:" + port), 200u);
  }
  std::vector<pid_t> pids;
  for (size_t i = 0; i < services; ++i) {
    const Json reply = page.call(static_cast<int>(i + 1), "start_service", {{"serviceId", "s" + std::to_string(i)}});
    EXPECT_EQ(reply["ok"], true) << reply;
    pids.push_back(reply["value"].is_number() ? reply["value"].get<pid_t>() : -1);
  }
  return pids;
}

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

TEST(WebProgram, TerminationStopsRunningServicesAndEndsAfterTheirFinalStatus) {
  for (const int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal);
    TempDir home;
    // Each says when SIGTERM reaches it; the second takes a while to finish.
    store_services(home, {"trap 'echo > quick.term; exit 0' TERM; while :; do sleep 0.05; done",
                          "trap 'echo > slow.term; sleep 0.5; exit 3' TERM; while :; do sleep 0.05; done"});
    Program program;
    BridgeClient page;
    EventStreamClient events;
    const auto pids = serve_and_start(home, 2, program, page, &events);
    ASSERT_EQ(pids.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both shells have set their traps

    kill(program.pid, stop_signal);
    EXPECT_EQ(read_fd(program.err, true), "corvel: stopping 2 running services; interrupt again to quit at once\n");
    // The page sees both final statuses before the event stream ends with the program.
    std::map<std::string, std::string> finals;
    for (const auto& e : events.read_until([](const auto&) { return false; }))
      if (e.starts_with("event:service-status:") && !e.ends_with(":running"))
        finals[e.substr(21, 2)] = e.substr(24);
    EXPECT_EQ(finals, (std::map<std::string, std::string>{{"s0", "stopped"}, {"s1", "stopped"}}));
    EXPECT_EQ(wait_exit(program.pid), 0);
    EXPECT_TRUE(fs::exists(home / "quick.term"));
    EXPECT_TRUE(fs::exists(home / "slow.term"));
    for (pid_t pid : pids) EXPECT_FALSE(process_alive(pid));
    close(program.out);
    close(program.err);
  }
}

TEST(WebProgram, SecondInterruptEndsAtOnceAndLeavesTheServiceAlone) {
  TempDir home;
  store_services(home, {"trap '' TERM; while :; do sleep 0.05; done"});
  Program program;
  BridgeClient page;
  const auto pids = serve_and_start(home, 1, program, page);
  ASSERT_EQ(pids.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  kill(program.pid, SIGINT);
  EXPECT_EQ(read_fd(program.err, true), "corvel: stopping 1 running service; interrupt again to quit at once\n");
  const auto second = std::chrono::steady_clock::now();
  kill(program.pid, SIGINT);
  EXPECT_EQ(wait_exit(program.pid), 0);
  // Well before the grace period would have ended in SIGKILL to the shell.
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(3));
  EXPECT_TRUE(process_alive(pids[0])) << "the program killed its service on the way out";
  killpg(pids[0], SIGKILL);
  close(program.out);
  close(program.err);
}

}  // namespace
}  // namespace corvel::web
