// Starting a project's services in order with real processes: real listeners, real output,
// real exits.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "commands/process.hpp"
#include "service_fixture.hpp"

using namespace std::chrono_literals;

namespace corvel {
namespace {

using testing::CoreSetup;
using testing::Event;
using testing::free_port;
using testing::ServiceFixture;
using testing::TcpListener;

// Begins with exec, so the server replaces the shell that runs it. Followed by &, it replaces the
// background subshell instead, and $! is then the server's own pid.
std::string serving(uint16_t port) { return "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1"; }

// Order is proved by positions in the one list of emitted events, not by clock times, so the tests
// do not depend on how fast the machine is.
class StartOrder : public ServiceFixture {
 protected:
  StartOrder() : ServiceFixture(setup()) {}

  static CoreSetup setup() {
    CoreSetup setup;
    setup.stop_grace = 2s;
    // The first restart comes after 200 ms, which keeps the pending-restart test short.
    setup.restart_schedule = RestartSchedule{.first = 200ms, .cap = 1s, .stable_after = 30s, .limit = 3};
    return setup;
  }

  // Answers the new id, which later services name in `depends`, so a dependency is added before
  // what needs it. An empty list leaves depends_on unset. A service with a port and no check of
  // its own lets its dependents start once it listens.
  std::string add_named(const std::string& name, const std::string& command, std::optional<uint16_t> port = std::nullopt,
                        std::vector<std::string> depends = {}, std::optional<ReadyCheck> ready = std::nullopt,
                        std::optional<RestartPolicy> restart = std::nullopt) {
    Service s{new_uuid_v4(), name, command, home.path().string(), std::nullopt, port, std::nullopt, true};
    if (!depends.empty()) s.depends_on = std::move(depends);
    s.ready_when = std::move(ready);
    s.restart = restart;
    stored.push_back(s);
    save();
    return s.id;
  }

  // `more` goes straight after the quoted id, so it has to begin with a comma. The answer is the
  // pid when the process started at once and null when the service waits for others.
  Json start_call(const std::string& id, const std::string& more = "") {
    return core.value("start_service", R"({"serviceId":")" + id + "\"" + more + "}");
  }

  std::vector<Json> statuses_of(const std::string& id) {
    std::vector<Json> out;
    for (const auto& e : events_of(id, "service-status")) out.push_back(e.payload);
    return out;
  }

  // The position among all events of the first status of the service that holds.
  static std::optional<size_t> first(const std::vector<Event>& events, const std::string& id,
                                     const std::function<bool(const Json&)>& holds) {
    // The event's name is tested first, so the keys are looked up in status payloads alone;
    // operator[] on a const Json must not meet a missing key.
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].name == "service-status" && events[i].payload["serviceId"] == id && holds(events[i].payload)) return i;
    return std::nullopt;
  }

  // Waits until a status of the service holds; answers it (null on timeout).
  Json wait_status(const std::string& id, const std::function<bool(const Json&)>& holds,
                   std::chrono::milliseconds timeout = 15s) {
    Json found;
    core.sink->wait_for([&](const std::vector<Event>& events) {
      // The search begins at the front of the list, so a status that another has already followed
      // still counts. The payload is copied because the event list belongs to the sink.
      if (auto at = first(events, id, holds)) found = events[*at].payload;
      return !found.is_null();
    }, timeout);
    return found;
  }

  static bool is(const Json& s, const char* status) { return s["status"] == status; }
  // Later statuses of the same run keep the key, so first() with this test finds the moment the
  // service became ready.
  static bool ready(const Json& s) { return s.contains("readyAt"); }
};

TEST_F(StartOrder, AChainStartedFromItsEndComesUpInOrder) {
  // Three separate ports, so that each service's readiness comes from its own listener.
  const uint16_t db_port = free_port(), api_port = free_port(), web_port = free_port();
  // Each takes a moment before it listens, as a real server does.
  const auto db = add_named("db", "sleep 0.5; " + serving(db_port), db_port);
  const auto api = add_named("api", "sleep 0.3; " + serving(api_port), api_port, {db});
  const auto web = add_named("web", serving(web_port), web_port, {api});

  // Only web is asked for; db and api have to be started on its behalf.
  EXPECT_TRUE(start_call(web).is_null()) << "a service that waits has no process yet";
  // Names api alone: a service waits for its direct dependencies, and api in turn waits for db.
  EXPECT_EQ(statuses_of(web).front(), Json::parse(R"({"serviceId":")" + web + R"(","status":"waiting","waitingFor":[")" + api + R"("]})"));
  ASSERT_FALSE(wait_status(web, ready).is_null());

  // Taken once web is ready, which is last in the chain, so one snapshot holds all the positions
  // compared below.
  const auto events = core.sink->events();
  const auto db_ready = first(events, db, ready), api_running = first(events, api, [](auto& s) { return is(s, "running"); });
  const auto api_ready = first(events, api, ready), web_running = first(events, web, [](auto& s) { return is(s, "running"); });
  // Ends the test if any position is missing, since the comparisons dereference them.
  ASSERT_TRUE(db_ready && api_running && api_ready && web_running);
  EXPECT_LT(*db_ready, *api_running) << "api started before db listened";
  EXPECT_LT(*api_ready, *web_running) << "web started before api listened";
  // The status that first says ready already carries the port that made it so.
  EXPECT_EQ(events[*api_ready].payload["ports"], Json::array({api_port}));
  // Each said it waited, and for what.
  EXPECT_TRUE(first(events, api, [&](auto& s) { return is(s, "waiting") && s["waitingFor"] == Json::array({db}); }));

  // Listed as they run, each with its readiness.
  for (const auto& s : core.value("list_running")) EXPECT_TRUE(s.contains("readyAt")) << s;
}

TEST_F(StartOrder, EachKindOfReadyCheckLetsTheDependentStart) {
  // Shared by the two cases that serve. That works because stop_project at the end of each round
  // answers after the services have ended, so the port is free again.
  const uint16_t port = free_port();
  // In the log case the pattern is anchored at both ends, so the second line matches only with its
  // colour codes removed, and the first line, x, must not count. The last case puts the port in
  // the check and none in the service, so the check has to bring its own.
  const struct Case {
    const char* name;
    std::string command;
    std::optional<uint16_t> port;
    ReadyCheck check;
  } cases[] = {
      {"a log line, colours removed", R"(sleep 0.3; printf 'x\n\033[32mready\033[0m in 300 ms\n'; exec sleep 30)", std::nullopt,
       ReadyCheck{ReadyCheck::Kind::LogLine, std::nullopt, std::string("^ready in \\d+ ms$")}},
      {"an HTTP answer", "sleep 0.3; " + serving(port), port,
       ReadyCheck{ReadyCheck::Kind::Http, std::nullopt, std::nullopt, std::string("/")}},
      {"a task that finished", "sleep 0.3; exit 0", std::nullopt, ReadyCheck{ReadyCheck::Kind::Completed}},
      {"listening on another port", "sleep 0.3; " + serving(port), std::nullopt,
       ReadyCheck{ReadyCheck::Kind::Listening, port}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round has just its own pair of services, under the same names.
    stored.clear();
    const auto dependency = add_named("dependency", c.command, c.port, {}, c.check);
    const auto dependent = add_named("dependent", "exec sleep 30", std::nullopt, {dependency});
    EXPECT_TRUE(start_call(dependent).is_null());
    ASSERT_FALSE(wait_status(dependent, [](auto& s) { return is(s, "running"); }).is_null());
    // Taken after the dependent ran, so the dependency's readiness must be in the list by now.
    const auto events = core.sink->events();
    const auto dependency_ready = first(events, dependency, ready);
    ASSERT_TRUE(dependency_ready);
    // The right-hand position exists because wait_status has already found such a status.
    EXPECT_LT(*dependency_ready, *first(events, dependent, [](auto& s) { return is(s, "running"); }));
    core.value("stop_project", R"({"projectId":")" + project_id + R"("})");
  }
}

TEST_F(StartOrder, ATaskThatFinishedIsNotRunAgainForTheNextDependent) {
  // With this check, ready means that the process ended with code 0, so the readiness has to
  // outlast the process.
  const auto task = add_named("migrate", "exit 0", std::nullopt, {}, ReadyCheck{ReadyCheck::Kind::Completed});
  const auto first_dependent = add_named("api", "exec sleep 30", std::nullopt, {task});
  const auto second_dependent = add_named("worker", "exec sleep 30", std::nullopt, {task});
  start_call(first_dependent);
  ASSERT_FALSE(wait_status(first_dependent, [](auto& s) { return is(s, "running"); }).is_null());
  // A pid in the answer means there was no wait; null would mean that the task was being run
  // again.
  EXPECT_FALSE(start_call(second_dependent).is_null()) << "the task is ready: the start is at once";
  size_t runs = 0;
  // Each true adds one, so this counts how often the task was said to be running.
  for (const auto& s : statuses_of(task)) runs += is(s, "running");
  EXPECT_EQ(runs, 1u);
  // The task has ended, and its last status still says since when it is ready.
  EXPECT_TRUE(statuses_of(task).back().contains("readyAt"));
}

TEST_F(StartOrder, ADependencyThatEndsUnreadyBlocksWhatWaitsForIt) {
  // Listens for the whole test, so the last case's start is refused each time it is tried.
  TcpListener holder;
  // In the first and third cases the service has a port but exits before listening on it. Even
  // code 0 blocks there, because a server that is gone can never become ready.
  const struct Case {
    const char* name;
    std::string command;
    std::optional<uint16_t> port;
    std::optional<ReadyCheck> check;
    std::string reason;  // what follows the dependency's name, or the whole reason after "="
  } cases[] = {
      {"crashed", "sleep 0.2; exit 3", free_port(), std::nullopt, " crashed"},
      {"a task that failed", "exit 1", std::nullopt, ReadyCheck{ReadyCheck::Kind::Completed}, " exited with code 1"},
      {"a server that exited", "sleep 0.2; exit 0", free_port(), std::nullopt, " exited with code 0"},
      {"its start refused", "exec sleep 30", holder.port, std::nullopt,
       "=Port " + std::to_string(holder.port) + " is already in use by "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stored.clear();
    const auto db = add_named("db", c.command, c.port, {}, c.check);
    const auto api = add_named("api", "exec sleep 30", std::nullopt, {db});
    const auto web = add_named("web", "exec sleep 30", std::nullopt, {api});
    EXPECT_TRUE(start_call(web).is_null());
    const Json web_blocked = wait_status(web, [](auto& s) { return is(s, "blocked"); });
    const Json api_blocked = wait_status(api, [](auto& s) { return is(s, "blocked"); });
    // With " crashed" the expected text is "db crashed". With "=Port ..." the mark is cut off and
    // the dependency's name is not put in front.
    const std::string expected = c.reason.front() == '=' ? c.reason.substr(1) : "db" + c.reason;
    EXPECT_EQ(api_blocked["blockedBy"], db);
    // Only the beginning is compared, since a reason may go on: the refused start ends with the
    // holder's command and pid.
    EXPECT_EQ(api_blocked["reason"].get<std::string>().substr(0, expected.size()), expected) << api_blocked;
    // Down the line: web is blocked by api, for db's reason.
    EXPECT_EQ(web_blocked["blockedBy"], api);
    // The cause travels down the chain unchanged, while blockedBy names the direct dependency at
    // each step.
    EXPECT_EQ(web_blocked["reason"], api_blocked["reason"]);
    // api never had a process, so its status must not carry a pid.
    EXPECT_FALSE(api_blocked.contains("pid"));
    EXPECT_TRUE(first(core.sink->events(), web, [](auto& s) { return is(s, "running"); }) == std::nullopt);
    core.end_every_service();
  }
}

TEST_F(StartOrder, APendingRestartKeepsItsDependentsWaiting) {
  // db counts as ready once it listens here, which happens only in its second run; api must
  // outlast the first.
  const uint16_t port = free_port();
  // Crashes on its first run, serves on the next.
  const auto db = add_named("db", "if [ -e crashed-once ]; then " + serving(port) + "; else touch crashed-once; exit 1; fi", port,
                            {}, std::nullopt, RestartPolicy::OnCrash);
  const auto api = add_named("api", "exec sleep 30", std::nullopt, {db});
  start_call(api);
  ASSERT_FALSE(wait_status(api, [](auto& s) { return is(s, "running"); }).is_null());
  // Proves that the first run did crash and a restart was pending; otherwise the next check would
  // show nothing.
  EXPECT_TRUE(first(core.sink->events(), db, [](auto& s) { return s.contains("restartAt"); }));
  // Without a restart policy the same crash would have blocked api, as in the test before.
  EXPECT_FALSE(first(core.sink->events(), api, [](auto& s) { return is(s, "blocked"); }));
}

TEST_F(StartOrder, WithoutDependenciesStartsOnlyTheServiceAndAtOnce) {
  // db never opens this port, so if the dependency were still respected api would wait and the
  // call would answer null.
  const auto db = add_named("db", "exec sleep 30", free_port());
  const auto api = add_named("api", "exec sleep 30", std::nullopt, {db});
  EXPECT_TRUE(start_call(api, R"(,"withoutDependencies":true)").is_number_unsigned());
  // Gives a db started by mistake the time to show up in the events.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(statuses_of(db).empty()) << "db was started";
}

TEST_F(StartOrder, StoppingAWaitingServiceEndsOnlyTheWait) {
  const auto db = add_named("db", "exec sleep 30", free_port());  // never listens
  const auto api = add_named("api", "exec sleep 30", std::nullopt, {db});
  start_call(api);
  ASSERT_FALSE(wait_status(db, [](auto& s) { return is(s, "running"); }).is_null());
  bool listed = false;
  // Only api's entry can set the flag, and |= keeps it set whatever entries follow.
  for (const auto& s : core.value("list_running")) listed |= s["serviceId"] == api && is(s, "waiting");
  EXPECT_TRUE(listed) << "a waiting service is listed as running";
  core.value("stop_service", R"({"serviceId":")" + api + R"("})");
  // Compared whole: nothing of the wait, such as waitingFor, may be left in the final status.
  EXPECT_EQ(statuses_of(api).back(), Json::parse(R"({"serviceId":")" + api + R"(","status":"stopped"})"));
  EXPECT_TRUE(is(statuses_of(db).back(), "running")) << "its dependency goes on";
}

// The half second in api's trap makes the order visible. If both were told to stop at once, db's
// stopping would come well before api's stopped.
TEST_F(StartOrder, StopProjectStopsDependentsBeforeWhatTheyDependOn) {
  // Started makes db ready as soon as its process runs, so api can follow although db has no port.
  const auto db = add_named("db", "exec sleep 30", std::nullopt, {}, ReadyCheck{ReadyCheck::Kind::Started});
  // Takes its time to end, as a server that finishes its requests does.
  const auto api = add_named("api", "trap 'sleep 0.5; exit 0' TERM; sleep 30 & wait", std::nullopt, {db});
  // Stands outside the chain, so its end is checked below but not its place in the order.
  const auto lone = add_named("lone", "exec sleep 30");
  start_call(api);
  start_call(lone);
  // db needs no wait of its own: api runs only after db is ready.
  ASSERT_FALSE(wait_status(api, [](auto& s) { return is(s, "running"); }).is_null());

  EXPECT_TRUE(core.value("stop_project", R"({"projectId":")" + project_id + R"("})").is_null());
  // The answer must come after the last service has ended, so nothing may be running here, not
  // even a service that is stopping.
  EXPECT_TRUE(core.value("list_running").empty()) << "answered before every service ended";
  const auto events = core.sink->events();
  const auto api_ended = first(events, api, [](auto& s) { return is(s, "stopped"); });
  const auto db_stopping = first(events, db, [](auto& s) { return is(s, "stopping"); });
  // Both positions must exist before they are dereferenced in the comparison.
  ASSERT_TRUE(api_ended && db_stopping);
  EXPECT_LT(*api_ended, *db_stopping) << "db was stopped while api still ran";
  EXPECT_TRUE(first(events, lone, [](auto& s) { return is(s, "stopped"); }));

  EXPECT_EQ(core.error("stop_project", R"({"projectId":"nope"})"), "project nope not found");
}

TEST_F(StartOrder, AServiceThatStopsBeingReadyWhileItRunsSaysSince) {
  // says_ready tells whether readyAt is expected at any time in the run. A port without a check
  // reports its ports and later the loss, but never readyAt when nothing is started in order.
  const struct Case {
    const char* name;
    std::optional<ReadyCheck> check;
    bool says_ready;
  } cases[] = {
      // A port alone: outside any order, only the loss is said.
      {"its port closed", std::nullopt, false},
      {"its HTTP check failed three times", ReadyCheck{ReadyCheck::Kind::Http, std::nullopt, std::nullopt, std::string("/")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stored.clear();
    const uint16_t port = free_port();
    // Its server dies while the service's shell lives on, as a dev server inside a watcher does;
    // the test says when, once it has seen the port open.
    const std::string cue = "end-server-" + std::to_string(port);
    // Killing $! ends only the server. The shell then becomes a sleep, so the run goes on and the
    // lost readiness is not mistaken for an exit.
    const auto id = add_named("site", serving(port) + " & while [ ! -e " + cue + " ]; do sleep 0.05; done; kill $!; exec sleep 30",
                              port, {}, c.check);
    start_call(id);
    // With a check of its own, once the check has passed; with none, once it listens.
    const Json serving_state = wait_status(id, [&](auto& s) { return s.contains(c.says_ready ? "readyAt" : "ports"); });
    ASSERT_FALSE(serving_state.is_null());
    // Written only after the service was seen serving, so there is a readiness or an open port to
    // lose.
    std::ofstream(home.path() / cue) << "now";
    // The HTTP case has to fail three checks in a row first, which must fit in the default timeout
    // of 15 s.
    const Json unready = wait_status(id, [](auto& s) { return s.contains("unreadySince"); });
    ASSERT_FALSE(unready.is_null());
    EXPECT_TRUE(is(unready, "running"));
    // The two keys exclude each other: once unreadySince is said, readyAt is gone from the status.
    EXPECT_FALSE(unready.contains("readyAt"));
    // Looks through all statuses of the run, so it also catches a readyAt that was said and later
    // withdrawn.
    EXPECT_EQ(first(core.sink->events(), id, ready).has_value(), c.says_ready);
    core.end_every_service();
  }
}

}  // namespace
}  // namespace corvel
