// The program serving the page: `corvel --serve`, its one line, its exit codes and its end.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "web_clients.hpp"

namespace corvel::web {
namespace {

using namespace corvel::testing;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs the real program as a child process and judges it by its output, exit code and what becomes
// of its services. The tests that serve read the address line first, since it carries the port and
// token that the page and event stream need, and only then send signals. For tests with services,
// store_services writes the store before serve_and_start launches the program, connects the
// clients and starts each service. Services print ready once their traps are set, and the tests
// wait for that before interrupting.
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
    // The pattern has to match everything read, newline included, so extra text before or after
    // the address fails here.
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

    // With use_first false nothing happens between the line and the signal, so the handlers must
    // already be in place when the address is printed; the default action would end the process
    // without exit code 0.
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
  // Bound and listening until the test ends, which keeps the port in use for the last case.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string taken_port = std::to_string(taken.local_endpoint().port());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Code 2 stands for bad arguments, 1 for a port that cannot be taken. 65536 is one past the
  // largest port; cut to 16 bits it would become 0, which asks for a free port instead of failing.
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
  // Ids follow the position of the command: s0, s1 and so on. serve_and_start builds the same ids
  // to start them.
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
  // On a mismatch the failure is recorded and an empty list returned, because gtest's ASSERT
  // macros cannot be used in a function that returns a value. Callers check the size of the list
  // and stop there.
  if (!std::regex_match(line, m, std::regex("Corvel is serving at http://127\\.0\\.0\\.1:(\\d+)/#token=([0-9a-f]{32})\n"))) {
    ADD_FAILURE() << line << read_fd(program.err, false);
    return {};
  }
  const std::string port = m[1];
  EXPECT_EQ(page.connect(static_cast<uint16_t>(std::stoi(port)), "/bridge?token=" + m[2].str(), "127.0.0.1:" + port), 101u);
  // Opened before any service starts, so that their ready lines and statuses have a stream to go
  // to.
  if (events) {
    EXPECT_EQ(events->open(static_cast<uint16_t>(std::stoi(port)), "/events?token=" + m[2].str(), "127.0.0.1:" + port), 200u);
  }
  std::vector<pid_t> pids;
  for (size_t i = 0; i < services; ++i) {
    const Json reply = page.call(static_cast<int>(i + 1), "start_service", {{"serviceId", "s" + std::to_string(i)}});
    EXPECT_EQ(reply["ok"], true) << reply;
    // A failed start still takes a place in the list, so pids[i] keeps belonging to service i.
    pids.push_back(reply["value"].is_number() ? reply["value"].get<pid_t>() : -1);
  }
  return pids;
}

// Services that print "ready" once their trap is set.
size_t ready_lines(const std::vector<std::string>& seen) {
  return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [](const std::string& e) { return e.ends_with(":ready"); }));
}

TEST(WebProgram, TerminationStopsRunningServicesAndEndsAfterTheirFinalStatus) {
  for (const int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal);
    // A fresh home for each signal, so that files left by the first round cannot satisfy the
    // checks of the second.
    TempDir home;
    // Each says when SIGTERM reaches it; the second takes a while to finish.
    store_services(home, {"trap 'echo > quick.term; exit 0' TERM; echo ready; while :; do sleep 0.05; done",
                          "trap 'echo > slow.term; sleep 0.5; exit 3' TERM; echo ready; while :; do sleep 0.05; done"});
    Program program;
    BridgeClient page;
    EventStreamClient events;
    const auto pids = serve_and_start(home, 2, program, page, &events);
    ASSERT_EQ(pids.size(), 2u);
    // A SIGTERM that came before the trap was set would kill the shell without writing its file.
    ASSERT_EQ(ready_lines(events.read_until([](const auto& seen) { return ready_lines(seen) == 2; })), 2u)
        << "both shells have set their traps";

    kill(program.pid, stop_signal);
    EXPECT_EQ(read_fd(program.err, true), "corvel: stopping 2 running services; interrupt again to quit at once\n");
    // The page sees both final statuses before the event stream ends with the program.
    std::map<std::string, std::string> finals;
    // The predicate never holds, so this reads until the stream ends. The prefix is 21 characters,
    // the id 2, and the status starts at 24: event:service-status:s1:stopped gives s1 and stopped.
    // Later statuses replace earlier ones, and ids of another length would be cut wrongly.
    for (const auto& e : events.read_until([](const auto&) { return false; }))
      if (e.starts_with("event:service-status:") && !e.ends_with(":running"))
        finals[e.substr(21, 2)] = e.substr(24);
    // The second shell exits with 3, yet stopped is expected for it too.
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
  // An empty trap makes the shell ignore SIGTERM, so the first interrupt cannot finish the stop
  // and the second has a wait to cut short.
  store_services(home, {"trap '' TERM; echo ready; while :; do sleep 0.05; done"});
  Program program;
  BridgeClient page;
  EventStreamClient events;
  const auto pids = serve_and_start(home, 1, program, page, &events);
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(ready_lines(events.read_until([](const auto& seen) { return ready_lines(seen) == 1; })), 1u);

  kill(program.pid, SIGINT);
  // Waiting for this message shows that the first SIGINT was handled. Two sent back to back could
  // merge into one pending signal and count as a single interrupt.
  EXPECT_EQ(read_fd(program.err, true), "corvel: stopping 1 running service; interrupt again to quit at once\n");
  const auto second = std::chrono::steady_clock::now();
  kill(program.pid, SIGINT);
  EXPECT_EQ(wait_exit(program.pid), 0);
  // Well before the grace period would have ended in SIGKILL to the shell.
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(3));
  EXPECT_TRUE(process_alive(pids[0])) << "the program killed its service on the way out";
  // The survivor is the test's to clean up. The whole process group is killed, so that a running
  // sleep goes with its shell.
  killpg(pids[0], SIGKILL);
  close(program.out);
  close(program.err);
}

}  // namespace
}  // namespace corvel::web
