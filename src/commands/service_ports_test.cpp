// The ports running services really listen on, starts refused on a taken port, and the owners
// of listed ports: with real listeners.
#include "commands/service_ports.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "service_fixture.hpp"

using namespace std::chrono_literals;

namespace corvel {
namespace {

using testing::free_port;
using testing::TcpListener;

// Leaves out exec so that callers choose: with a trailing & the server runs beside the shell, with
// exec in front it takes the shell's place.
std::string serve(uint16_t port, const char* bind = "127.0.0.1") {
  return "python3 -m http.server " + std::to_string(port) + " --bind " + bind;
}

class ServicePorts : public testing::ServiceFixture {
 protected:
  // add() stores the service first, so the name and port set afterwards need a second save().
  // Leaving the port out also skips the busy-port check at the start, even if the command itself
  // listens.
  std::string named(const std::string& name, const std::string& command, std::optional<uint16_t> port = std::nullopt) {
    const auto id = add(command);
    stored.back().name = name;
    stored.back().port = port;
    save();
    return id;
  }

  /// Waits for a status of the service whose ports are these; answers it (null when none came).
  Json state_with_ports(const std::string& id, const std::vector<uint16_t>& ports, std::chrono::milliseconds limit) {
    // JSON arrays compare in order, so callers must pass the ports ascending, as the core reports
    // them. A status without ports yields null, which equals no array.
    const Json wanted = ports;
    Json found;
    core.sink->wait_for([&](const std::vector<testing::Event>& events) {
      for (const auto& e : about(events, id, "service-status"))
        if (e.payload.value("ports", Json()) == wanted) {
          found = e.payload;
          return true;
        }
      return false;
    }, limit);
    return found;
  }
};

TEST(ListeningSockets, OnlyListeningSocketsOfBothTablesAreRead) {
  // Addresses and ports are hexadecimal: 1F90 is 8080 and 0016 is 22. State 0A means listening and
  // 01 established, so row 1 drops out although it has the same port as row 0. Row 2 listens but
  // its inode is 0, and row 3 checks that a malformed line is skipped.
  const char* tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0 100 0 0 10 0\n"
      "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 4343 1 0 20 4 30 10 -1\n"
      "   2: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 0 1 0 100 0 0 10 0\n"
      "   3: garbage\n";
  // The IPv6 table has longer addresses but the same columns; port 1435 is 5173.
  const char* tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:1435 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 0 100 0 0 10 0\n";
  // Both calls fill the same map from inode to port, so parsing the second table must add to the
  // first table's entries and not replace them.
  ListeningSockets sockets;
  parse_listening_sockets(tcp, sockets);
  parse_listening_sockets(tcp6, sockets);
  // The established connection and the socket without an inode (not ours to see) are left out.
  EXPECT_EQ(sockets, (ListeningSockets{{4242, 8080}, {777, 5173}}));
}

// The second case has both a pid and an owner, and the owner's names win. The third has the
// default holder with pid 0, for which nothing can be named and the text stops after "in use".
TEST(ListeningSockets, TheRefusalSaysWhoHoldsThePort) {
  const struct {
    PortHolder holder;
    std::optional<ServiceOwner> owner;
    const char* text;
  } cases[] = {
      {{4711, 4711, "node"}, std::nullopt, "Port 5173 is already in use by node (pid 4711)"},
      {{4712, 4700, "node"}, ServiceOwner{"web", "Harbour Shop"}, "Port 5173 is already in use by web in Harbour Shop"},
      {{}, std::nullopt, "Port 5173 is already in use"},
  };
  for (const auto& c : cases) EXPECT_EQ(busy_port_text(5173, c.holder, c.owner), c.text);
}

TEST_F(ServicePorts, ARunCarriesThePortsItListensOnAndEachChangeIsSaid) {
  // The second port is asked for IPv6, so the test also covers a listener that appears only in the
  // tcp6 table.
  const uint16_t first = free_port(), second = free_port(AF_INET6);
  // One listener at once, an IPv6-only one when the test says so.
  const auto id = named("web", serve(first) + " & while [ ! -e more ]; do sleep 0.05; done; exec " + serve(second, "::1"));
  const auto begun = std::chrono::steady_clock::now();
  const pid_t pid = start(id);
  const Json one = state_with_ports(id, {first}, 5s);
  ASSERT_FALSE(one.is_null()) << "no state with the first port";
  // The looks are 1 s apart early in a run, so 3 s leaves room for Python to start and for a look
  // to follow.
  EXPECT_LE(std::chrono::steady_clock::now() - begun, 3s);
  EXPECT_EQ(one["status"], "running");
  EXPECT_EQ(one["pid"], pid);
  // A status that brings ports belongs to the same run, so its start time must not move.
  EXPECT_EQ(one["startedAt"], events_of(id, "service-status").front().payload["startedAt"]);

  // Creates the file the shell loop is waiting for, which lets the second server start.
  home.write("more", "");
  // The two free ports can come in either order, while the comparison expects them ascending.
  const std::vector<uint16_t> sorted{std::min(first, second), std::max(first, second)};
  const Json both = state_with_ports(id, sorted, 5s);
  ASSERT_FALSE(both.is_null()) << "no state with both ports";
  const Json listed = core.value("list_running");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["ports"], Json(sorted));
  // Nothing changed: nothing more is said.
  const auto said = events_of(id, "service-status").size();
  // Longer than the 1 s between looks, so at least one look happens in which the set is the same
  // and must stay silent.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(events_of(id, "service-status").size(), said);
}

TEST_F(ServicePorts, AServiceThatClosesItsListenerWhileStoppingIsNotSaidRunningAgain) {
  // A dev server that closes its listener on SIGTERM and takes its time to exit.
  const uint16_t port = free_port();
  // The handler closes the socket but does not end the loop, so the process outlives SIGTERM and
  // its port set changes while the service is stopping.
  const auto id = named("web", "exec python3 -c 'import signal, socket, time\n"
                               "s = socket.create_server((\"127.0.0.1\", " + std::to_string(port) + "))\n"
                               "signal.signal(signal.SIGTERM, lambda *a: s.close())\n"
                               "while True: time.sleep(0.05)'");
  start(id);
  ASSERT_FALSE(state_with_ports(id, {port}, 5s).is_null());
  core.value("stop_service", R"({"serviceId":")" + id + R"("})");
  // The grace is 5 s; the port watcher looks every second meanwhile.
  std::this_thread::sleep_for(1500ms);
  std::vector<std::string> statuses;
  for (const auto& e : events_of(id, "service-status")) statuses.push_back(e.payload["status"]);
  // Guards the back() call below, which needs at least one element.
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "stopping") << "nothing about the run is said between its stop and its end";
}

TEST_F(ServicePorts, AStartOnATakenPortIsRefusedSayingWhoHoldsIt) {
  // Held by the test process itself, once for each address family. It belongs to no service's
  // session, so the refusal falls back to command and pid.
  const TcpListener ours;
  const TcpListener ours_v6(AF_INET6);
  // The command never opens the port: the configured number alone decides the refusal.
  const auto on_ours = named("web", "exec sleep 60", ours.port);
  const auto on_ours_v6 = named("docs", "exec sleep 60", ours_v6.port);
  const std::string self = " (pid " + std::to_string(::getpid()) + ")";
  EXPECT_EQ(core.error("start_service", R"({"serviceId":")" + on_ours + R"("})"),
            "Port " + std::to_string(ours.port) + " is already in use by corvel_tests" + self);
  EXPECT_EQ(core.error("start_service", R"({"serviceId":")" + on_ours_v6 + R"("})"),
            "Port " + std::to_string(ours_v6.port) + " is already in use by corvel_tests" + self);
  EXPECT_TRUE(core.sink->events().empty()) << "nothing was started";
  EXPECT_EQ(core.value("list_running"), Json::array());

  // Another of Corvel's services holds it.
  const uint16_t taken = free_port();
  // api has no configured port, so its ownership can only be found through the session of the
  // process that listens.
  const auto api = named("api", "exec " + serve(taken));
  start(api);
  ASSERT_FALSE(state_with_ports(api, {taken}, 5s).is_null());
  const auto second = named("api copy", "exec sleep 60", taken);
  EXPECT_EQ(core.error("start_service", R"({"serviceId":")" + second + R"("})"),
            "Port " + std::to_string(taken) + " is already in use by api in p");

  // Told to, it starts anyway.
  const Json pid = core.value("start_service", R"({"serviceId":")" + second + R"(","ignoreBusyPort":true})");
  EXPECT_TRUE(pid.is_number_unsigned()) << pid;
  // The port is taken here too, yet the wrong type is what gets reported: arguments are checked
  // before the port.
  EXPECT_EQ(core.error("start_service", R"({"serviceId":")" + on_ours + R"(","ignoreBusyPort":"yes"})"),
            "invalid args `ignoreBusyPort` for command `start_service`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(ServicePorts, ListedPortsSayWhoseTheyAre) {
  // The core runs inside the test process, so this listener's pid is the core's own and its row
  // must be marked own, with no service.
  const TcpListener ours;
  const uint16_t served = free_port();
  const auto api = named("api", "exec " + serve(served));
  start(api);
  ASSERT_FALSE(state_with_ports(api, {served}, 5s).is_null());
  const Json listed = core.value("list_listening_ports");
  bool saw_ours = false, saw_served = false;
  // Other programs on the machine may have rows here as well. They are only checked for not being
  // marked as Corvel's own.
  for (const auto& row : listed) {
    if (row["port"] == ours.port) {
      saw_ours = true;
      EXPECT_EQ(row["own"], true) << row;
      EXPECT_FALSE(row.contains("serviceId")) << row;
    } else if (row["port"] == served) {
      saw_served = true;
      EXPECT_EQ(row["serviceId"], api) << row;
      EXPECT_EQ(row["projectId"], project_id) << row;
      EXPECT_FALSE(row.contains("own")) << row;
    } else {
      EXPECT_FALSE(row.contains("own")) << row;
    }
  }
  // Without these flags the test would pass on a list that lacks both rows.
  EXPECT_TRUE(saw_ours);
  EXPECT_TRUE(saw_served);
}

}  // namespace
}  // namespace corvel
