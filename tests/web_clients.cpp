/*
 * Provides clients that talk to the web host over loopback, and two ways to run that host: on a
 * thread of the test process or as a separate program. The bridge client starts asynchronous
 * operations and runs its own loop until each one is done, while the event stream client reads
 * with blocking calls and keeps bytes beyond the current line for the next read. For the host in
 * the test process, start() comes before any connection, and TearDown() stops it and joins its
 * thread before destroying it.
 */
#include "web_clients.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "lib/command_table.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace corvel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

const std::string_view kTestIndexHtml =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Corvel</title>"
    "<script type=\"module\" crossorigin src=\"./assets/index-t3st.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>";
const std::string_view kTestScript = "document.getElementById('root').textContent = 'hello';";

namespace {

// The expand function below picks its text by path and does not read these stored bytes, so they
// need not decode to anything.
const PageAsset kAssets[] = {
    {"/index.html", "text/html", "\x8b\x03\x80<stored index>\x03"},
    {"/assets/index-t3st.js", "text/javascript", "\x1b\x36\x00\xf8stored script bytes\x00\x01"},
};

}  // namespace

// The index is not checked: 0 is the entry document, 1 the script.
const PageAsset& test_asset(size_t index) { return kAssets[index]; }

host::PageFiles test_page_files() {
  host::PageFiles files;
  // Matches the whole path exactly, so "/" finds nothing here. The pointer refers to a static
  // array and stays valid after the call.
  files.find = [](std::string_view path) -> const PageAsset* {
    for (const auto& asset : kAssets)
      if (asset.path == path) return &asset;
    return nullptr;
  };
  files.expand = [](const PageAsset& asset) -> std::optional<std::string> {
    if (asset.path == "/index.html") return std::string(kTestIndexHtml);
    if (asset.path == "/assets/index-t3st.js") return std::string(kTestScript);
    return std::nullopt;
  };
  return files;
}

std::string HttpAnswer::header(const std::string& name) const {
  // The lookup is case-sensitive, so the name must be spelled as the server sent it.
  const auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

HttpAnswer http_get(uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(kWebWait);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  // No Host header is added here; a test that needs one passes it in headers.
  for (const auto& [name, value] : headers) req.set(name, value);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  HttpAnswer answer{res.result_int(), {}, res.body()};
  // When a field is repeated, the last value replaces the earlier ones.
  for (const auto& field : res) answer.headers[std::string(field.name_string())] = std::string(field.value());
  return answer;
}

// ---- The bridge ----------------------------------------------------------------------------

struct BridgeClient::State {
  // Declared first because the stream is built on it and must be destroyed before it.
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;

  // Runs one operation to completion; a hang becomes a failure instead of a stuck test.
  template <class Start>
  beast::error_code wait(Start start) {
    std::optional<beast::error_code> result;
    // The extra parameters absorb the byte count that reads and writes report, so one handler also
    // fits the handshake.
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // A loop that ran out of work stays stopped, and would return at once without this.
    io.restart();
    // Only until this operation is done: the stream's own timers may keep the loop busy longer.
    const auto deadline = std::chrono::steady_clock::now() + kWebWait;
    while (!result && io.run_one_until(deadline) > 0) {
    }
    if (!result) {
      ADD_FAILURE() << "no answer from the host in time";
      // Closing the socket cancels the pending operation. The loop then runs once more so that its
      // handler, which refers to the local result, finishes before this function returns.
      beast::get_lowest_layer(ws).socket().close();
      io.restart();
      io.run();
      return asio::error::timed_out;
    }
    return *result;
  }
};

BridgeClient::BridgeClient() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, as the unique_ptr needs in order to delete it.
BridgeClient::~BridgeClient() = default;

unsigned BridgeClient::connect(uint16_t port, const std::string& target, const std::string& host,
                               std::optional<std::string> origin, int receive_buffer) {
  auto& ws = state_->ws;
  auto& socket = beast::get_lowest_layer(ws).socket();
  // Opened separately from connecting, because a receive buffer size should be set before the TCP
  // handshake, which fixes the window scaling.
  socket.open(tcp::v4());
  if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // The decorator stays with the stream, so it holds its own copy of origin.
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (origin) req.set(http::field::origin, *origin);
  }));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kWebWait;
  // With no idle timeout, a client that stays silent on purpose is not dropped from its own side.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  websocket::response_type res;
  const auto ec = state_->wait([&](auto done) { ws.async_handshake(res, host, target, done); });
  // A declined upgrade still carries a full response, so a refusal such as 403 is returned as its
  // status. After other errors there may be no response, and 0 says so.
  if (ec && ec != websocket::error::upgrade_declined) return 0;
  return res.result_int();
}

boost::system::error_code BridgeClient::send(const std::string& text) {
  // The buffer only refers to text; that is enough because wait() does not return while the write
  // is pending.
  return state_->wait([&](auto done) { state_->ws.async_write(asio::buffer(text), done); });
}

std::optional<std::string> BridgeClient::read() {
  auto& buffer = state_->buffer;
  // async_read appends to the buffer, so the previous message has to be dropped first.
  buffer.consume(buffer.size());
  const auto ec = state_->wait([&](auto done) { state_->ws.async_read(buffer, done); });
  if (ec) return std::nullopt;
  return beast::buffers_to_string(buffer.cdata());
}

Json BridgeClient::call(int id, const std::string& cmd, const Json& args) {
  EXPECT_FALSE(send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
  for (;;) {
    auto text = read();
    if (!text) {
      ADD_FAILURE() << "connection ended before the reply to " << cmd;
      return Json();
    }
    Json message = Json::parse(*text);
    // The first object with an id is taken as the reply without comparing the id, so calls on one
    // client must follow one another. Any other message fails the test, but reading goes on.
    if (message.is_object() && message.contains("id")) return message;
    ADD_FAILURE() << "not a reply: " << *text;
  }
}

// ---- The event stream ----------------------------------------------------------------------

struct EventStreamClient::State {
  asio::io_context io;
  tcp::socket socket{io};
  // Bytes received but not yet consumed; a read may bring more than the header or line it was
  // waiting for.
  std::string data;
  std::string head;
};

EventStreamClient::EventStreamClient() : state_(std::make_unique<State>()) {}
EventStreamClient::~EventStreamClient() = default;

unsigned EventStreamClient::open(uint16_t port, const std::string& target, const std::string& host,
                                 int receive_buffer, std::optional<std::string> origin) {
  auto& socket = state_->socket;
  socket.open(tcp::v4());
  if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  timeval limit{static_cast<time_t>(kWebWait.count()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (origin) request += "Origin: " + *origin + "\r\n";
  request += "\r\n";
  asio::write(socket, asio::buffer(request));
  beast::error_code ec;
  // Returns the length up to and including the blank line. Body bytes that came along stay in data
  // for next(), which reads them as plain lines and so expects a body without chunk framing.
  const size_t end = asio::read_until(socket, asio::dynamic_buffer(state_->data), "\r\n\r\n", ec);
  if (ec) return 0;
  state_->head = state_->data.substr(0, end);
  state_->data.erase(0, end);
  // In "HTTP/1.1 200 OK" the three characters from position 9 are "200".
  return static_cast<unsigned>(std::stoi(state_->head.substr(9, 3)));
}

const std::string& EventStreamClient::head() const { return state_->head; }

std::optional<Json> EventStreamClient::next() {
  beast::error_code ec;
  const size_t end = asio::read_until(state_->socket, asio::dynamic_buffer(state_->data), "\n", ec);
  if (ec) return std::nullopt;
  // Each batch is one line of JSON, and end counts its newline. With "[]\n[" in data, end is 3:
  // "[]" is parsed and "[" is left for the next call.
  Json batch = Json::parse(state_->data.substr(0, end - 1));
  state_->data.erase(0, end);
  return batch;
}

// A log item for s1 with 3 skipped and the line "a" gives "skipped:s1:3", then "s1:a". An event
// without a status ends in a bare colon.
void EventStreamClient::flatten(const Json& batch, std::vector<std::string>& out) {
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

std::vector<std::string> EventStreamClient::read_until(const std::function<bool(const std::vector<std::string>&)>& done) {
  std::vector<std::string> seen;
  // The condition is tested before the first read and then after whole batches, so the result may
  // run past the entry that satisfied it. If the stream ends first, what was seen so far is
  // returned.
  while (!done(seen)) {
    auto batch = next();
    if (!batch) break;
    flatten(*batch, seen);
  }
  return seen;
}

void EventStreamClient::close() {
  beast::error_code ignored;
  state_->socket.close(ignored);
}

size_t count_lines(const std::vector<std::string>& seen) {
  // Tells lines apart by prefix alone, so a service must not be called "event" or "skipped".
  return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [](const std::string& s) {
    return !s.starts_with("event:") && !s.starts_with("skipped:");
  }));
}

// ---- A host in the test process ------------------------------------------------------------

void WebHostTest::start(web::WebHostOptions options, host::PageFiles pages) {
  // Port 0 lets the system choose a free port, which here() later asks the host for. The port,
  // pages and home folder given in options are overwritten.
  options.port = 0;
  options.pages = std::move(pages);
  options.home_folder = home.path();
  auto opened = web::WebHost::open(std::move(options));
  // A failed assertion leaves only this function; host then stays null, which TearDown() checks.
  ASSERT_TRUE(opened) << opened.error();
  host = std::move(opened.value());
  // The context takes its event sink from the host, so the host is opened first. The thread starts
  // last because it uses the dispatcher.
  ctx = AppContext{state, host->events(), pool.executor(), core_settings(test_environment(home.path()))};
  dispatcher = std::make_unique<CommandDispatcher>(ctx, core_commands());
  server = std::thread([this] { ASSERT_TRUE(host->run(*dispatcher)); });
}

void WebHostTest::TearDown() {
  if (host) {
    // run() must be told to end before the join, and the host must outlive the thread that is
    // inside it.
    host->stop();
    server.join();
    host.reset();
  }
  pool.stop();
}

std::string WebHostTest::here() const { return "127.0.0.1:" + std::to_string(host->port()); }
std::string WebHostTest::bridge_target() const { return "/bridge?token=" + host->token(); }

void WebHostTest::connect(BridgeClient& client) {
  ASSERT_EQ(client.connect(host->port(), bridge_target(), here(), "http://" + here()), 101u);
}

namespace {

bool counted(size_t count, const std::function<size_t()>& now) {
  const auto deadline = std::chrono::steady_clock::now() + kWebWait;
  // Waits for exactly this count, not at least it; a value that comes and goes between two polls
  // is missed.
  while (now() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

bool WebHostTest::clients_become(size_t count) { return counted(count, [this] { return host->client_count(); }); }
bool WebHostTest::streams_become(size_t count) { return counted(count, [this] { return host->event_stream_count(); }); }

void WebHostTest::emit_log(const std::string& service, size_t seq, size_t pad) {
  // The number comes first, then the padding: seq 7 with pad 3 gives "7xxx". A large pad fills a
  // slow reader's buffers with few lines.
  const std::vector<std::string> lines{std::to_string(seq) + std::string(pad, 'x')};
  emit_logs(ctx, LogLines{service, "stdout", "2025-01-01T00:00:00Z", lines});
}

// ---- The program ---------------------------------------------------------------------------

namespace {

// Found from the running binary, so the working directory does not matter.
fs::path program_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "corvel"; }

}  // namespace

Program spawn_corvel(const std::vector<std::string>& args, const fs::path& home) {
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 on 1 and
  // 2 do not carry the flag and stay open.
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
  // Pointers are taken only once env_text is complete, because growing the vector can move its
  // strings.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  Program program;
  const int rc = posix_spawn(&program.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end open, reading the pipe would never reach its end.
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + exe);
  // The caller owns both read ends and the process, which wait_exit() can reap.
  program.out = out[0];
  program.err = err[0];
  return program;
}

std::string read_fd(int fd, bool first_line) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kWebWait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even when nothing arrives. A
    // closed pipe also wakes poll, and the read then returns 0.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The whole chunk has been kept, so text after the newline may be returned too.
    if (first_line && text.find('\n') != std::string::npos) break;
  }
  return text;
}

int wait_exit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kWebWait;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed process, so that no zombie is left behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Follows the shell's convention: exit code 3 gives 3, and death by SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}


}  // namespace corvel::testing
