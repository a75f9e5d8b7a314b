/*
 * Starts real shell and Python children through the core's commands and checks what follows:
 * status and log events in their order, the log history, and which processes are still alive. A
 * test stores a service with add, starts it by the id it gets back, then waits on the event sink
 * or polls the history, since output and exits arrive while the test runs. is_final tells a run's
 * last status from running and stopping. Two tests build a second core over the same home
 * directory, so it reads the store that add wrote.
 */
#include "commands/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "commands/storage.hpp"
#include "support/line_splitter.hpp"
#include "support/uuid.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace corvel {
namespace {

using testing::CoreFixture;
using testing::CoreSetup;
using testing::Event;
using testing::process_alive;
using testing::TempDir;


// The destructor body runs before any member is destroyed, so the services are ended while the
// core and the home directory still exist.
class Services : public ::testing::Test {
 protected:
  // Long enough that a stop is still under way when a test looks, short enough to wait for.
  static constexpr std::chrono::milliseconds kGrace = 1s;
  // Must stay above core, whose initializer reads home.path(): members are built in the order they
  // are declared.
  TempDir home;
  CoreFixture core{{.home = home.path(), .env = {}, .stop_grace = kGrace}};
  // Every service added so far in this test. add writes the whole list each time, so earlier ids
  // stay in the store.
  std::vector<Service> stored;

  // Leave no process behind, whatever a test did.
  ~Services() override { core.end_every_service(); }

  // Stores a service and answers its new id. The store is overwritten with one project that holds
  // all services added so far; the project gets a fresh id each time, the services keep theirs.
  // Without a cwd the service gets the temporary home as its directory.
  std::string add(const std::string& command, std::optional<std::map<std::string, std::string>> env = std::nullopt,
                  std::optional<std::string> cwd = std::nullopt) {
    Service s{new_uuid_v4(), "svc", command, cwd.value_or(home.path().string()), std::nullopt, std::nullopt, env, false};
    stored.push_back(s);
    EXPECT_TRUE(write_db(*core.ctx.store, {Project{new_uuid_v4(), "p", std::nullopt, stored, "t"}}));
    return s.id;
  }

  // Answers the child's pid as soon as the command replies, without waiting for output. A reply
  // that is no number fails the test but does not end it, and -1 is answered.
  pid_t start(const std::string& id) {
    const Json pid = core.value("start_service", R"({"serviceId":")" + id + R"("})");
    EXPECT_TRUE(pid.is_number_unsigned()) << pid;
    return pid.is_number() ? pid.get<pid_t>() : -1;
  }

  // Final is whatever is neither running nor stopping, so both stopped and crashed count. Events
  // of other services do not match.
  static bool is_final(const Event& e, const std::string& id) {
    return e.name == "service-status" && e.payload["serviceId"] == id && e.payload["status"] != "running" &&
           e.payload["status"] != "stopping";
  }

  /// Waits for the final status event of a service and answers its status.
  std::string final_status(const std::string& id, std::chrono::milliseconds timeout = 15s) {
    // Stays empty when the time runs out, so a comparison with an expected status then fails. The
    // search begins at the first event of the test: for a service run twice it answers the status
    // of the first run.
    std::string status;
    core.sink->wait_for([&](const std::vector<Event>& events) {
      for (const auto& e : events)
        if (is_final(e, id)) {
          status = e.payload["status"];
          return true;
        }
      return false;
    }, timeout);
    return status;
  }

  // Keeps only the text of each history entry; the stream it came from is dropped.
  std::vector<std::string> lines_of(const std::string& id) {
    std::vector<std::string> lines;
    for (const auto& l : core.value("get_recent_logs", R"({"serviceId":")" + id + R"("})")) lines.push_back(l["line"]);
    return lines;
  }

  /// Starts a service that says "ready" once it is set up, and waits for that line.
  pid_t start_ready(const std::string& id) {
    const pid_t pid = start(id);
    // A signal that arrives before the shell has run its trap would take its default effect, so
    // tests about traps must not ask for a stop before this line is seen.
    wait_lines(id, 1);
    return pid;
  }

  /// Waits until the history of a service holds n lines.
  std::vector<std::string> wait_lines(const std::string& id, size_t n) {
    // Polls for about ten seconds, 1000 turns of 10 ms. More than n lines may come back, since the
    // history can grow between two looks.
    for (int i = 0; i < 1000; ++i) {
      auto lines = lines_of(id);
      if (lines.size() >= n) return lines;
      std::this_thread::sleep_for(10ms);
    }
    // Out of time: answers what there is, possibly fewer than n lines. Callers that index into the
    // result check its size first.
    return lines_of(id);
  }
};

TEST_F(Services, HelloRunsLogsAndStopsInOrder) {
  const auto id = add("echo hello");
  const pid_t pid = start(id);
  EXPECT_EQ(final_status(id), "stopped");
  EXPECT_EQ(wait_lines(id, 1), std::vector<std::string>{"hello"});
  // Taken only after the final status has been seen, so the list is complete: running, one log
  // line, stopped.
  const auto events = core.sink->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].name, "service-log") << "the run's last line comes before its final status";
  EXPECT_EQ(events[0].name, "service-status");
  EXPECT_EQ(events[0].payload["status"], "running");
  EXPECT_EQ(events[0].payload["pid"], pid);
  EXPECT_TRUE(events[0].payload.contains("startedAt"));
  for (const auto& e : events) {
    if (e.name == "service-log") {
      EXPECT_EQ(e.payload["stream"], "stdout");
      EXPECT_EQ(e.payload["serviceId"], id);
    }
    if (is_final(e, id)) {
      // Compares the whole payload rather than single keys, so an extra key would fail here too.
      EXPECT_EQ(e.payload, Json::parse(R"({"serviceId":")" + id + R"(","status":"stopped","exitCode":0})"))
          << "the final state has no pid or startedAt";
    }
  }
  EXPECT_EQ(core.value("list_running"), Json::array());
}

TEST_F(Services, HowAChildEndsDecidesItsFinalStatusAndReason) {
  // A normal exit reports exitCode and counts as stopped only for 0; a death by signal reports the
  // signal's name instead and counts as crashed.
  const struct {
    const char* command;
    const char* final_state;  // without the service id
  } cases[] = {
      {"exit 0", R"({"status":"stopped","exitCode":0})"},
      {"exit 3", R"({"status":"crashed","exitCode":3})"},
      {"kill -TERM $$", R"({"status":"crashed","signal":"SIGTERM"})"},  // a signal nobody in the core sent
      {"kill -KILL $$", R"({"status":"crashed","signal":"SIGKILL"})"},
      {"kill -SEGV $$", R"({"status":"crashed","signal":"SIGSEGV"})"},
  };
  for (const auto& c : cases) {
    const auto id = add(c.command);
    start(id);
    final_status(id);
    // The id is made anew for each case, so it cannot stand in the table and is added before the
    // payloads are compared.
    Json expected = Json::parse(c.final_state);
    expected["serviceId"] = id;
    for (const auto& e : core.sink->events())
      if (is_final(e, id)) {
        EXPECT_EQ(e.payload.size(), expected.size()) << c.command << ": " << e.payload;
        EXPECT_EQ(Json(e.payload), expected) << c.command;
      }
  }
  // A run ended by a stop request says nothing of how: the request ended it.
  const auto asked = add("trap 'exit 7' TERM; echo ready; while :; do sleep 0.05; done");
  start(asked);
  wait_lines(asked, 1);
  core.value("stop_service", R"({"serviceId":")" + asked + R"("})");
  final_status(asked);
  for (const auto& e : core.sink->events()) {
    if (!is_final(e, asked)) continue;
    // The trap exits with 7. Without a stop request that would be a crash with an exit code, like
    // the exit 3 case above; here the payload holds nothing but the id and the status.
    EXPECT_EQ(e.payload, Json::parse(R"({"serviceId":")" + asked + R"(","status":"stopped"})"));
  }
}

TEST_F(Services, StopEndsTheGroupAndAnswersAtOnce) {
  // The grandchild traps SIGTERM and says so: the whole group gets the signal.
  const auto id = add("sh -c 'trap \"echo grandchild-term; exit 0\" TERM; echo ready; while :; do sleep 0.05; done' & wait");
  const pid_t pid = start(id);
  // The child leads a process group and a session of its own, so its pid is also the id of both.
  // Tests that call killpg with a service's pid depend on this.
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_EQ(getsid(pid), pid);
  wait_lines(id, 1);
  EXPECT_EQ(core.value("list_running").size(), 1u);
  EXPECT_TRUE(core.value("stop_service", R"({"serviceId":")" + id + R"("})").is_null());
  // A second request while the first may still be under way gets the same answer and must not lead
  // to a second final status, which is counted at the end.
  EXPECT_TRUE(core.value("stop_service", R"({"serviceId":")" + id + R"("})").is_null());
  EXPECT_EQ(final_status(id), "stopped");
  EXPECT_EQ(core.value("list_running"), Json::array());
  // The shells may also report "Terminated" for their sleeps, in any order.
  bool heard = false;
  // Looks for up to five seconds, 500 turns of 10 ms, and searches all lines because the trapped
  // message has no fixed place among them.
  for (int i = 0; i < 500 && !heard; ++i, std::this_thread::sleep_for(10ms))
    for (const auto& line : lines_of(id)) heard |= line == "grandchild-term";
  EXPECT_TRUE(heard) << "the grandchild never got SIGTERM";
  // Leaves time for a wrongly repeated final event to show up before they are counted.
  std::this_thread::sleep_for(200ms);
  size_t finals = 0;
  for (const auto& e : core.sink->events()) finals += is_final(e, id);
  EXPECT_EQ(finals, 1u);
}

TEST_F(Services, StopOfUnknownOrEndedServiceDoesNothing) {
  EXPECT_TRUE(core.value("stop_service", R"({"serviceId":"nobody"})").is_null());
  const auto id = add("true");
  start(id);
  final_status(id);
  // Counted after the run is over, so any event added from here on would come from the stop
  // request.
  const size_t before = core.sink->events().size();
  EXPECT_TRUE(core.value("stop_service", R"({"serviceId":")" + id + R"("})").is_null());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(core.sink->events().size(), before);
}

TEST_F(Services, ServiceIgnoringTermIsKilledAfterTheGraceAndRunningMeanwhile) {
  // An ignored signal stays ignored in the programs a shell starts, so the sleeps in the loop
  // survive SIGTERM as well and only SIGKILL ends this service.
  const auto id = add("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  const pid_t pid = start_ready(id);
  // Read before the request, so the time measured at the end covers the full grace and cannot come
  // out shorter than it.
  const auto asked = std::chrono::steady_clock::now();
  core.value("stop_service", R"({"serviceId":")" + id + R"("})");
  // Still being stopped (the stop answers at once, the grace is a second): listed as stopping
  // with the run's own pid and start, and a new start is refused.
  const Json listed = core.value("list_running");
  ASSERT_EQ(listed.size(), 1u);
  const auto statuses = core.sink->events_named("service-status");
  // Exactly two so far, running and then stopping. The final status cannot be among them while the
  // grace still runs.
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].payload, listed[0]) << "said as soon as the stop is asked";
  EXPECT_EQ(listed[0]["status"], "stopping");
  EXPECT_EQ(listed[0]["pid"], pid);
  EXPECT_EQ(listed[0]["startedAt"], statuses[0].payload["startedAt"]);
  EXPECT_EQ(core.error("start_service", R"({"serviceId":")" + id + R"("})"), "service " + id + " is already running");
  EXPECT_EQ(final_status(id, 20s), "stopped");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kGrace);
  EXPECT_FALSE(process_alive(pid));
  // Once the final event is out, the service starts again.
  const pid_t again = start(id);
  EXPECT_NE(again, pid);
  core.value("stop_service", R"({"serviceId":")" + id + R"("})");
}

TEST_F(Services, AStopJustAfterTheServiceEndedStillEndsWhatItLeftBehind) {
  // Ends at once with a crash, leaving a process that ignores SIGTERM and holds its output open:
  // the stop lands while the core still reads that output.
  const auto id = add("(trap '' TERM; exec sleep 30) & echo $!; exit 1");
  start(id);
  const auto lines = wait_lines(id, 1);
  ASSERT_EQ(lines.size(), 1u);
  // The subshell replaces itself with sleep through exec, so the printed $! is the pid of the very
  // process that keeps the output open.
  const pid_t left = std::stoi(lines[0]);
  // The shell exits right after its line; a stop that came before its exit was seen would be a
  // stop of a running service. The output stays open for 250 ms after the exit: the stop lands
  // within that.
  std::this_thread::sleep_for(100ms);
  core.value("stop_service", R"({"serviceId":")" + id + R"("})");
  EXPECT_EQ(final_status(id), "crashed") << "it ended by itself before the stop";
  EXPECT_FALSE(process_alive(left)) << "the stop ended what it left before its final status";
}

// Whatever a service left behind in its session is gone before the service counts as stopped:
// nothing of a stopped service holds a port or writes into its log.
TEST_F(Services, StopEndsEveryProcessOfTheSessionBeforeReportingStopped) {
  // setpgid takes the grandchild out of the shell's process group but not out of its session, so a
  // signal sent to the group alone would miss the last two cases. The first stays in the group and
  // tests SIGKILL there.
  const struct {
    const char* what;
    const char* grandchild;  // Python: prints its pid, then waits
    bool outlives_term;
  } cases[] = {
      {"ignores SIGTERM in the shell's group", "signal.signal(signal.SIGTERM, signal.SIG_IGN)", true},
      {"ignores SIGTERM in a group of its own", "os.setpgid(0, 0); signal.signal(signal.SIGTERM, signal.SIG_IGN)", true},
      // Says so when SIGTERM reaches it: the evidence, rather than how soon it ended.
      {"honours SIGTERM in a group of its own",
       "os.setpgid(0, 0); signal.signal(signal.SIGTERM, lambda *_: (print(\"term\", flush=True), os._exit(0)))", false},
  };
  for (const auto& c : cases) {
    // The signal setup comes before the print, so the pid line also proves that the handler is in
    // place before the stop is asked.
    const auto id = add(std::string("python3 -c 'import os, signal, time; ") + c.grandchild +
                        "; print(os.getpid(), flush=True); time.sleep(60)' & wait");
    start(id);
    const auto lines = wait_lines(id, 1);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    const pid_t grandchild = std::stoi(lines[0]);
    ASSERT_TRUE(process_alive(grandchild)) << c.what;
    // Read before the request, as the grace starts inside it: a measured time below kGrace would
    // mean that SIGKILL came early.
    const auto asked = std::chrono::steady_clock::now();
    core.value("stop_service", R"({"serviceId":")" + id + R"("})");
    ASSERT_EQ(final_status(id), "stopped") << c.what;
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_FALSE(process_alive(grandchild)) << c.what << ": still running when the service was reported stopped";
    if (c.outlives_term) {
      EXPECT_GE(took, kGrace) << c.what << ": SIGKILL only once the grace is over";
    } else {
      // Its last line comes before the final status.
      EXPECT_EQ(lines_of(id).back(), "term") << c.what << ": SIGTERM reached it outside the shell's group";
    }
    EXPECT_EQ(core.value("list_running"), Json::array());
  }
}

TEST_F(Services, AServiceWhoseWatcherFailedEndsWhollyAsCrashed) {
  const auto id = add("python3 -c 'import os, signal, time; os.setpgid(0, 0); signal.signal(signal.SIGTERM, signal.SIG_IGN);"
                      " print(os.getpid(), flush=True); time.sleep(60)' & wait");
  const pid_t shell = start(id);
  const auto lines = wait_lines(id, 1);
  ASSERT_EQ(lines.size(), 1u);
  const pid_t grandchild = std::stoi(lines[0]);
  // Called directly while the real watcher is still at work. The shell and the grandchild are in
  // different process groups, so ending both takes more than one signal to the shell's group.
  end_unwatched(core.ctx, id);
  EXPECT_EQ(core.value("list_running"), Json::array()) << "its handle is dropped at once";
  // The watcher, still alive here, may add a final status of its own later.
  const Json crashed = Json::parse(R"({"serviceId":")" + id + R"(","status":"crashed"})");
  const auto statuses = core.sink->events_named("service-status");
  // Searches for the event instead of comparing the full list, since the number of statuses is not
  // fixed here. The expected payload has neither an exit code nor a signal.
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [&](const Event& e) { return e.payload == crashed; }));
  // Allows up to two seconds, as the processes need not be gone when end_unwatched returns.
  for (int i = 0; i < 200 && (process_alive(grandchild) || process_alive(shell)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(grandchild)) << "a process in a group of its own is killed too";
  EXPECT_FALSE(process_alive(shell));
}

TEST_F(Services, ChildrenAreAskedForColourAndUnbufferedOutput) {
  // By default a child gets FORCE_COLOR=1 and PYTHONUNBUFFERED=1. A value in the service's own
  // environment wins over the default, and NO_COLOR there keeps FORCE_COLOR from being set at all.
  const struct {
    std::optional<std::map<std::string, std::string>> env;
    const char* seen;
  } cases[] = {
      {std::nullopt, "color=1 no_color=- unbuffered=1"},
      {std::map<std::string, std::string>{{"FORCE_COLOR", "0"}}, "color=0 no_color=- unbuffered=1"},
      {std::map<std::string, std::string>{{"NO_COLOR", "1"}}, "color=- no_color=1 unbuffered=1"},
      {std::map<std::string, std::string>{{"PYTHONUNBUFFERED", ""}}, "color=1 no_color=- unbuffered="},
  };
  // The form ${NAME--} prints a dash only if the variable is unset, so a variable set to nothing
  // can be told from a missing one.
  const std::string report = R"(echo "color=${FORCE_COLOR--} no_color=${NO_COLOR--} unbuffered=${PYTHONUNBUFFERED--}")";
  for (const auto& c : cases) {
    const auto id = add(report, c.env);
    start(id);
    final_status(id);
    EXPECT_EQ(wait_lines(id, 1), std::vector<std::string>{c.seen});
  }
  // NO_COLOR in the core's own environment is the user's wish too.
  CoreFixture plain{{.home = home.path(), .env = {{"NO_COLOR", "1"}, {"FORCE_COLOR", std::nullopt}}, .stop_grace = kGrace}};
  // Added through the first core but started in plain: both use the same home directory and so the
  // same store.
  const auto id = add(report);
  ASSERT_TRUE(plain.value("start_service", R"({"serviceId":")" + id + R"("})").is_number());
  plain.sink->wait_for([&](const std::vector<Event>& events) {
    for (const auto& e : events)
      if (e.name == "service-log") return e.payload["line"] == "color=- no_color=1 unbuffered=1";
    return false;
  });
  EXPECT_EQ(plain.sink->events_named("service-log").at(0).payload["line"], "color=- no_color=1 unbuffered=1");
  // Lets the run end before plain goes out of scope. The fixture's destructor ends only the
  // services of core.
  plain.sink->wait_for([&](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [&](const Event& e) { return is_final(e, id); });
  });
}

// The number answered is that of the services asked to stop: two, then one, then none. The
// callback runs in all three cases, also when there is nothing to wait for.
TEST_F(Services, StoppingAllWaitsForEveryFinalStatusOrTheLimit) {
  const auto quits = add("trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done");
  const auto fails = add("trap 'exit 1' TERM; echo ready; while :; do sleep 0.05; done");
  const pid_t quits_pid = start_ready(quits);
  const pid_t fails_pid = start_ready(fails);
  std::promise<std::vector<Event>> seen_when_done;
  // The callback copies the events at the moment it runs. A final status that came later would be
  // missing from the copy, and the count below would be short.
  EXPECT_EQ(stop_all_services(core.ctx, 3s, [&] { seen_when_done.set_value(core.sink->events()); }), 2u);
  auto done = seen_when_done.get_future();
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  size_t finals = 0;
  for (const auto& e : done.get()) finals += is_final(e, quits) || is_final(e, fails);
  EXPECT_EQ(finals, 2u) << "done only once both final statuses are out";
  EXPECT_EQ(final_status(quits), "stopped");
  EXPECT_EQ(final_status(fails), "stopped") << "asked to stop, so its exit code does not matter";
  EXPECT_FALSE(process_alive(quits_pid));
  EXPECT_FALSE(process_alive(fails_pid));

  // One that ignores SIGTERM holds the end up only until the limit.
  const auto stubborn = add("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  const pid_t stubborn_pid = start_ready(stubborn);
  std::promise<void> ended;
  const auto asked = std::chrono::steady_clock::now();
  // The limit of 300 ms is shorter than the grace of one second, so the callback comes while the
  // service is still alive and not yet killed.
  EXPECT_EQ(stop_all_services(core.ctx, 300ms, [&] { ended.set_value(); }), 1u);
  ASSERT_EQ(ended.get_future().wait_for(3s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_TRUE(process_alive(stubborn_pid)) << "still in its grace period";

  // Nothing running: done at once.
  std::promise<void> nothing;
  ::killpg(stubborn_pid, SIGKILL);
  // The final status must be out before the next call, or the service would still count as
  // running.
  final_status(stubborn);
  EXPECT_EQ(stop_all_services(core.ctx, 3s, [&] { nothing.set_value(); }), 0u);
  EXPECT_EQ(nothing.get_future().wait_for(3s), std::future_status::ready);
}

TEST_F(Services, StopsAskedOnTheWayOutFinishBeforeTheProgramEnds) {
  const auto stubborn = add("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  // exec turns the shell into the sleep itself, so left_pid is the only process of this service.
  const auto left = add("echo ready; exec sleep 30");
  const pid_t stubborn_pid = start_ready(stubborn);
  const pid_t left_pid = start_ready(left);

  // Nothing being stopped: nothing to wait for.
  auto asked = std::chrono::steady_clock::now();
  // Two services are running but none is being stopped, so this must return at once and not use up
  // the time it is allowed.
  finish_stops(*core.ctx.state, longest_stop(kGrace));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);

  // The grace runs from the stop's own moment, inside the call: time it from before the call.
  asked = std::chrono::steady_clock::now();
  core.value("stop_service", R"({"serviceId":")" + stubborn + R"("})");
  // Blocks until the stop is through: the service ignores SIGTERM, so that takes the whole grace
  // and the SIGKILL after it.
  finish_stops(*core.ctx.state, longest_stop(kGrace));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kGrace);
  EXPECT_FALSE(process_alive(stubborn_pid)) << "killed once its grace was over, not left behind";
  EXPECT_TRUE(process_alive(left_pid)) << "a service nobody stopped is left alone";
}

TEST_F(Services, EndingTheCoreDoesNothingToRunningChildren) {
  // A second core, ended while one service runs and another is in its grace period after a
  // stop, as when the window closes.
  auto program = std::make_unique<CoreFixture>(CoreSetup{.home = home.path(), .env = {}, .stop_grace = kGrace});
  // The colon at the end gives the shell something to do after sleep, so it cannot replace itself
  // with sleep. That makes two processes in the group, as counted below.
  const auto running = add("echo ready; sleep 300; :");
  const auto stopping = add("trap '' TERM; echo ready; sleep 300; :");
  const auto start_in = [&](const std::string& id) {
    return program->value("start_service", R"({"serviceId":")" + id + R"("})").get<pid_t>();
  };
  const auto ready = [&](const std::string& id) {
    return program->sink->wait_for([&](const std::vector<Event>& events) {
      for (const auto& e : events)
        if (e.name == "service-log" && e.payload["serviceId"] == id) return true;
      return false;
    });
  };
  const pid_t running_pid = start_in(running);
  const pid_t stopping_pid = start_in(stopping);
  ASSERT_TRUE(ready(running) && ready(stopping));
  program->value("stop_service", R"({"serviceId":")" + stopping + R"("})");
  std::this_thread::sleep_for(100ms);
  // Lists the live members of a process group. Entries of /proc with a purely numeric name are
  // processes; one that ends during the walk gets -1 from getpgid and is left out.
  const auto group_of = [](pid_t pid) {
    std::vector<pid_t> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") == std::string::npos && getpgid(std::stoi(name)) == pid &&
          process_alive(std::stoi(name)))
        members.push_back(std::stoi(name));
    }
    return members;
  };
  ASSERT_EQ(group_of(running_pid).size(), 2u) << "the shell and its sleep";
  const auto stopping_group = group_of(stopping_pid);
  ASSERT_EQ(stopping_group.size(), 2u);

  // Destroys the second core in the middle of the test. The processes it started must not notice,
  // so both groups are counted again afterwards.
  program.reset();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(group_of(running_pid).size(), 2u) << "nothing signalled";
  EXPECT_EQ(group_of(stopping_pid), stopping_group) << "no SIGKILL after the grace either";
  ::killpg(running_pid, SIGKILL);
  ::killpg(stopping_pid, SIGKILL);
  // Their shells are no longer anyone's to reap here: they became this process's zombies.
  ::waitpid(running_pid, nullptr, 0);
  ::waitpid(stopping_pid, nullptr, 0);
}

TEST_F(Services, OverlappingStartsEndWithOneChild) {
  const auto id = add("sleep 30");
  // Six threads ask for the same service at the same time. sleep 30 keeps the winner running, so
  // the five others must all be refused and not start a second run.
  std::vector<std::future<CommandReply>> replies;
  for (int i = 0; i < 6; ++i)
    replies.push_back(std::async(std::launch::async, [&] { return core.call("start_service", R"({"serviceId":")" + id + R"("})"); }));
  int started = 0;
  for (auto& r : replies) {
    const auto reply = r.get();
    if (reply.ok)
      ++started;
    else
      EXPECT_EQ(reply.text, "service " + id + " is already running");
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(core.value("list_running").size(), 1u);
  // A single running event: the refused starts announce nothing.
  EXPECT_EQ(core.sink->events_named("service-status").size(), 1u);
}

TEST_F(Services, StartFailures) {
  EXPECT_EQ(core.error("start_service", R"({"serviceId":"ghost"})"), "service ghost not found");
  // What is missing is the working directory, not the command, yet the error text names the
  // command.
  const auto id = add("echo never", std::nullopt, (home / "missing").string());
  EXPECT_EQ(core.error("start_service", R"({"serviceId":")" + id + R"("})"),
            "failed to spawn `echo never`: No such file or directory (os error 2)");
  EXPECT_EQ(core.value("list_running"), Json::array());
  EXPECT_TRUE(core.sink->events().empty());
  // The failed start left no reservation behind.
  fs::create_directories(home / "missing");
  // The same id as in the failed start. Had that start kept its place, this one would be refused
  // as already running.
  start(id);
  EXPECT_EQ(final_status(id), "stopped");
}

TEST_F(Services, OutputIsSplitIntoLines) {
  // A line loses one carriage return before its line end, so keep\r\r\n leaves keep\r. A rest
  // without a line end is still a line, and empty lines are kept. The byte 0xFF is not valid UTF-8
  // and becomes U+FFFD, the bytes EF BF BD. cat returns at once because the child's input is at
  // its end.
  const struct {
    const char* command;
    std::vector<std::string> lines;
  } cases[] = {
      {"printf 'a\\r\\nb\\n'", {"a", "b"}},
      {"printf 'first\\nlast'", {"first", "last"}},
      {"printf '\\n\\n'", {"", ""}},
      {"printf 'ok\\377bad\\nafter\\n'", {"ok\xEF\xBF\xBD" "bad", "after"}},
      {"printf 'keep\\r\\r\\n'", {"keep\r"}},
      {"cat; echo 'stdin at end'", {"stdin at end"}},
  };
  for (const auto& c : cases) {
    const auto id = add(c.command);
    start(id);
    ASSERT_EQ(final_status(id), "stopped") << c.command;
    EXPECT_EQ(wait_lines(id, c.lines.size()), c.lines) << c.command;
  }
}

TEST_F(Services, BothStreamsShareOneHistory) {
  // The pauses fix the order. The streams are told apart in the log, and without a gap their lines
  // could be taken in either order.
  const auto id = add("echo out; sleep 0.1; echo err >&2; sleep 0.1; echo out2");
  start(id);
  final_status(id);
  // Waits for three lines, then asks again for the full entries, because wait_lines answers only
  // the text and the streams are checked too.
  const Json logs = [&] {
    wait_lines(id, 3);
    return core.value("get_recent_logs", R"({"serviceId":")" + id + R"("})");
  }();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1]["line"], "err");
  EXPECT_EQ(logs[1]["stream"], "stderr");
  EXPECT_EQ(logs[2]["stream"], "stdout");
}

TEST_F(Services, OverlongLinesArriveInPiecesWithoutLoss) {
  // 2.5 MB without a line end, then a multi-byte character straddling the first cut.
  const auto id = add("head -c 1048575 /dev/zero | tr '\\0' x; printf '\\303\\251'; head -c 1500000 /dev/zero | tr '\\0' y; echo");
  start(id);
  final_status(id);
  const auto lines = wait_lines(id, 3);
  ASSERT_EQ(lines.size(), 3u);
  // The 1048575 bytes of x and the first byte of the next character make 1048576. A cut there
  // would split the character, so the first piece ends one byte earlier and the second begins with
  // both bytes.
  EXPECT_EQ(lines[0].size(), 1048575u) << "cut before the two-byte character, not through it";
  EXPECT_EQ(lines[1].substr(0, 2), "\xC3\xA9");
  EXPECT_LE(lines[1].size(), kMaxLogLine);
  // The three pieces add up to 2548577 bytes, everything the command printed apart from the line
  // end.
  EXPECT_EQ(lines[0].size() + lines[1].size() + lines[2].size(), 1048575u + 2 + 1500000u);
}

TEST_F(Services, HistoryRollsAcrossRestarts) {
  const auto id = add("seq 1 700");
  start(id);
  final_status(id);
  wait_lines(id, 700);
  start(id);
  // Counts two final events instead of calling final_status, which would find the first run's
  // status and return at once.
  core.sink->wait_for([&](const std::vector<Event>& events) {
    int finals = 0;
    for (const auto& e : events) finals += is_final(e, id);
    return finals == 2;
  });
  const auto lines = wait_lines(id, 1000);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "401");
  EXPECT_EQ(lines[299], "700");
  EXPECT_EQ(lines[300], "1");
  EXPECT_EQ(lines.back(), "700");
}

TEST_F(Services, ChildSearchPathAndEnvironment) {
  const std::string h = home.path().string();
  const std::string& path = core.ctx.children->path;
  // The colon in front means that these three directories come after at least one other entry, in
  // exactly this order.
  EXPECT_TRUE(path.find(":" + h + "/.local/bin:" + h + "/.cargo/bin:" + h + "/.docker/bin") != std::string::npos) << path;
  const auto seen = add("echo \"$PATH\"; echo \"$GREETING\"", std::map<std::string, std::string>{{"GREETING", "hi"}});
  start(seen);
  final_status(seen);
  // Without a PATH of its own a service sees exactly the core's search path, while its other
  // variables are added.
  EXPECT_EQ(wait_lines(seen, 2), (std::vector<std::string>{path, "hi"}));
  const auto overridden = add("echo \"$PATH\"", std::map<std::string, std::string>{{"PATH", "/bin:/usr/bin"}});
  start(overridden);
  final_status(overridden);
  // A PATH in the service's environment replaces the search path as a whole; nothing is joined to
  // it.
  EXPECT_EQ(wait_lines(overridden, 1), std::vector<std::string>{"/bin:/usr/bin"});
}

}  // namespace
}  // namespace corvel
