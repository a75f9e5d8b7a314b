#pragma once
// What a browser does to the web host, for tests: plain page requests, the bridge's WebSocket,
// the event stream, and the program started as `corvel --serve`. Every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "host/web/web_host.hpp"
#include "lib/task_pool.hpp"
#include "test_support.hpp"

namespace corvel::testing {

inline constexpr auto kWebWait = std::chrono::seconds(20);

// A small page set with known bytes, so that every answer can be compared exactly: the host
// must pass the stored bytes through untouched and expand them only for clients that cannot
// take them. The compiled-in page is served in a test of its own.
extern const std::string_view kTestIndexHtml;
extern const std::string_view kTestScript;
/// The entry document and the script, stored as `kTestIndexHtml` and `kTestScript` expand to.
const PageAsset& test_asset(size_t index);
host::PageFiles test_page_files();

struct HttpAnswer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  /// The header's value; "" when absent.
  std::string header(const std::string& name) const;
};

HttpAnswer http_get(uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers);

/// A bridge client as a browser page would be, on its own loop.
class BridgeClient {
 public:
  BridgeClient();
  ~BridgeClient();
  /// Asks for the bridge; returns the status of the server's answer (101 when accepted). A
  /// small receive buffer makes a client that never reads fall behind after little data.
  unsigned connect(uint16_t port, const std::string& target, const std::string& host,
                   std::optional<std::string> origin = std::nullopt, int receive_buffer = 0);
  /// Sends one text message; the error when it could not.
  boost::system::error_code send(const std::string& text);
  /// The next message, or nullopt once the connection has ended.
  std::optional<std::string> read();
  /// Sends a request and waits for its reply.
  Json call(int id, const std::string& cmd, const Json& args = Json::object());

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A page's event stream, read as a browser's fetch would read it.
class EventStreamClient {
 public:
  EventStreamClient();
  ~EventStreamClient();
  /// Asks for the stream; returns the status of the answer.
  unsigned open(uint16_t port, const std::string& target, const std::string& host, int receive_buffer = 0,
                std::optional<std::string> origin = std::nullopt);
  const std::string& head() const;
  /// The next batch, or nullopt once the stream has ended.
  std::optional<Json> next();
  /// Flattened as a page sees them: "event:{name}:{serviceId}:{status}", "skipped:{service}:{n}",
  /// "{service}:{line}".
  static void flatten(const Json& batch, std::vector<std::string>& out);
  /// Reads until `done` holds for what was seen, or the stream ends.
  std::vector<std::string> read_until(const std::function<bool(const std::vector<std::string>&)>& done);
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Output lines among what a stream's reader saw.
size_t count_lines(const std::vector<std::string>& seen);

/// A core and a web host on a free port, serving on a thread of its own, with the core's home
/// (and the folder browser's) in a fresh folder.
class WebHostTest : public ::testing::Test {
 protected:
  void start(web::WebHostOptions options = {}, host::PageFiles pages = test_page_files());
  void TearDown() override;

  std::string here() const;
  std::string bridge_target() const;
  void connect(BridgeClient& client);

  /// Waits until the host counts this many clients (connections register asynchronously).
  bool clients_become(size_t count);
  bool streams_become(size_t count);

  void emit_log(const std::string& service, size_t seq, size_t pad = 0);

  TempDir home;
  TaskPool pool{4};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  AppContext ctx;
  std::unique_ptr<CommandDispatcher> dispatcher;
  std::unique_ptr<web::WebHost> host;
  std::thread server;
};

/// `corvel --serve` (or other options) started from beside the test binary, HOME in `home`.
struct Program {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};
Program spawn_corvel(const std::vector<std::string>& args, const std::filesystem::path& home);
/// Everything the descriptor yields until its end, or the first line when first_line.
std::string read_fd(int fd, bool first_line);
/// The exit code, or -1 when the program did not end in time (it is then killed).
int wait_exit(pid_t pid);

}  // namespace corvel::testing
