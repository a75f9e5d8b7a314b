#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/storage.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"
#include "test_support.hpp"

namespace corvel::testing {

// A socket of the test's own listening on the loopback address of the family, on a free port.
struct TcpListener {
  explicit TcpListener(int family = AF_INET) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      size = sizeof v6;
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof v4;
    }
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  UniqueFd fd;
  uint16_t port = 0;
};

// A port nobody listens on right now.
inline uint16_t free_port(int family = AF_INET) { return TcpListener(family).port; }

/// A core with a store of its own services, for tests that run them. Every process a test
/// started is killed at the end, and the watchers finish before the pool goes.
class ServiceFixture : public ::testing::Test {
 protected:
  explicit ServiceFixture(CoreSetup setup = {}) : core(with_home(std::move(setup), home)) {}

  ~ServiceFixture() override { core.end_every_service(); }

  /// Stores one more service in the fixture's project and answers its id.
  std::string add(const std::string& command, std::optional<RestartPolicy> restart = std::nullopt) {
    Service s{new_uuid_v4(), "svc", command, home.path().string(), std::nullopt, std::nullopt, std::nullopt, true};
    s.restart = restart;
    stored.push_back(s);
    save();
    return s.id;
  }

  void save() { EXPECT_TRUE(write_db(*core.ctx.store, {Project{project_id, "p", std::nullopt, stored, "t"}})); }

  pid_t start(const std::string& id) {
    const Json pid = core.value("start_service", R"({"serviceId":")" + id + R"("})");
    EXPECT_TRUE(pid.is_number_unsigned()) << pid;
    return pid.is_number() ? pid.get<pid_t>() : -1;
  }

  /// Of the events, those about one service, in order, optionally of one name.
  static std::vector<Event> about(const std::vector<Event>& events, const std::string& id, const std::string& name = "") {
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.payload.is_object() && e.payload.value("serviceId", "") == id && (name.empty() || e.name == name))
        out.push_back(e);
    return out;
  }

  /// The events about one service so far.
  std::vector<Event> events_of(const std::string& id, const std::string& name = "") const {
    return about(core.sink->events(), id, name);
  }

  /// Waits until the service's events (of the name) number n; answers them. The sink is
  /// locked while it checks, so the check reads the events it is given.
  std::vector<Event> wait_events(const std::string& id, const std::string& name, size_t n,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    core.sink->wait_for([&](const std::vector<Event>& events) { return about(events, id, name).size() >= n; }, timeout);
    return events_of(id, name);
  }

  std::vector<Event> wait_statuses(const std::string& id, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return wait_events(id, "service-status", n, timeout);
  }

  TempDir home;
  CoreFixture core;
  std::string project_id = new_uuid_v4();
  std::vector<Service> stored;

 private:
  static CoreSetup with_home(CoreSetup setup, const TempDir& home) {
    setup.home = home.path();
    return setup;
  }
};

}  // namespace corvel::testing
