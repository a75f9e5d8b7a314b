// A service's life through its transition function alone: no process, no clock.
#include "state/service_machine.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>

#include "support/time_stamp.hpp"

using namespace std::chrono_literals;

namespace corvel {
namespace {

// Checks the life of a service by calling `advance` directly and comparing what comes back. The
// table tests give it one phase and one event at a fixed moment, then compare the next phase, the
// state said and the effects, the last two turned into short text by helpers. The later tests
// chain steps through a fake runner, which carries out each step's effects and sends the answers
// back as new events while it moves its own clock. Both use the same restart schedule, so the
// delays expected in the tables and in the whole lives follow from the constants here.
constexpr RestartSchedule kSchedule{.first = 1000ms, .cap = 30000ms, .stable_after = 30000ms, .limit = 5};
// Well past the clock's zero, so a run can have started before it. The tables print timer moments
// as distances from it.
const SteadyTime kNow = SteadyTime{} + 1000s;
// The steady clock and the wall clock are separate inputs of a step: timers are armed on the
// first, while the times said in a state, such as `restartAt`, come from the second.
const WallTime kWall = WallTime{} + std::chrono::seconds(1'800'000'000);
// Differs from `kRun`, so a run begun by a step cannot be taken for the one already in the phase.
constexpr uint64_t kFresh = 99;
constexpr uint64_t kRun = 7;

// Each table row is stepped at the same moment with a grace of 5000 ms, so a grace timer always
// reads as `grace@5000`. `ending` is the one input a row may change.
StepContext at_now(bool ending = false) {
  return StepContext{.service_id = "s", .now = kNow, .wall = kWall, .schedule = kSchedule, .grace = 5000ms, .ending = ending,
                     .fresh_run = kFresh};
}

// The run began 10 s ago, less than the 30 s after which a restarted run counts as stable. With
// `restarts` left at 0 it is outside a row of crashes.
RunFacts run_of(uint32_t restarts = 0) {
  return RunFacts{.run = kRun, .pid = 42, .started_at = "t0", .started = kNow - 10s, .restarts = restarts};
}

// Fields that are not set here stay out of the compact text, so `crash(1)` reads as just the
// service id, the status and `"exitCode":1`.
ServiceState crash(int code) {
  ServiceState s{.service_id = "s", .status = ServiceStatus::Crashed};
  s.exit_code = code;
  return s;
}

// Builds the wait status of a normal exit: the code sits in the second byte and the low byte is 0.
// Exit code 1 gives 256. A bare signal number, as the `SIGSEGV` row passes, is instead the status
// of a process killed by that signal.
int exit_status(int code) { return code << 8; }

// The kinds of effects, in order, as short words: what a row of the table expects.
std::string effects_of(const Step& step) {
  // The words keep the order of the effects, so a row also fixes that order: `TERM grace@5000
  // await-session` fails if the wait comes before the signal.
  std::string out;
  for (const auto& e : step.effects) {
    if (!out.empty()) out += ' ';
    if (const auto* l = std::get_if<effect::Launch>(&e)) out += "launch#" + std::to_string(l->restarts);
    if (std::holds_alternative<effect::Watch>(e)) out += "watch";
    // Anything but SIGTERM reads as `KILL`, so a step that sent some third signal would show up
    // under that word.
    if (const auto* s = std::get_if<effect::Signal>(&e)) out += s->signal == SIGTERM ? "TERM" : "KILL";
    if (const auto* a = std::get_if<effect::Arm>(&e)) {
      // `at` throws for a timer without a name here, so a new `RunTimer` value needs an entry
      // before a row can expect it.
      static const std::map<RunTimer, std::string> names{
          {RunTimer::Grace, "grace"}, {RunTimer::GiveUp, "giveup"}, {RunTimer::Stable, "stable"}, {RunTimer::Restart, "restart"}};
      // Milliseconds from `kNow`: a timer armed for `kNow + 2000ms` reads as `restart@2000`. This
      // holds only for steps made with `at_now`, since a step at another moment would shift the
      // number.
      out += names.at(a->timer) + "@" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(a->at - kNow).count());
    }
    if (const auto* w = std::get_if<effect::AwaitEnd>(&e)) out += w->whole_session ? "await-session" : "await-output";
    if (std::holds_alternative<effect::Abandon>(e)) out += "abandon";
    if (std::holds_alternative<effect::Discard>(e)) out += "discard";
  }
  return out;
}

// The dash stands for a step that says nothing, which is a different result from saying the same
// state again.
std::string said_of(const Step& step) { return step.say ? to_compact(*step.say) : "-"; }

TEST(ServiceMachine, EachPhaseAnswersEachEvent) {
  // The fields are given by position: run, restarts, ignore_busy_port, stop_asked, before,
  // says_before_on_failure. A field put between them in the struct would shift these values, so
  // new fields belong at the end.
  const phase::Starting starting{kRun, 0, false, false, std::nullopt, false};
  const phase::Starting stop_during_start{kRun, 0, false, true, std::nullopt, false};
  // A restart that cannot start counts as one more crash. This one carries 1 restart, so its
  // failure waits the second delay, 2000 ms, and says the crash without the old exit code.
  const phase::Starting restart_start{kRun, 1, false, false, crash(1), false};
  // Carries 5 restarts, which is the schedule's limit: when it fails, no timer is armed and the
  // state says `gaveUp`.
  const phase::Starting last_restart{kRun, 5, false, false, crash(1), false};
  // Same run and earlier crash as a start that replaced a waiting restart. The final `true` makes
  // its failure say the crash again, because the restart that page readers were told of will not
  // come.
  const phase::Starting took_waits_place{kRun, 0, false, false, crash(1), true};
  // The crash as it was said while a restart was planned. If the policy is off when the restart is
  // due, `restartAt` and `restartLimit` go and `restarts` stays at 2.
  ServiceState waiting_crash = crash(1);
  waiting_crash.restart_at = "r";
  waiting_crash.restarts = 2;
  waiting_crash.restart_limit = 5;
  // The wait holds 2 restarts made so far, so the launch it leads to carries 3.
  const phase::WaitingToRestart waiting{kRun, waiting_crash, 2, false};
  const phase::Ending ending_plain{run_of(), crash(1), std::nullopt, false};
  ServiceState restarting_crash = crash(1);
  restarting_crash.restarts = 0;
  // The delay is what sets this apart from `ending_plain`: with 1000 ms here the end of the
  // session leads to a waiting restart, and without it the outcome is final.
  const phase::Ending ending_restart{run_of(), restarting_crash, 1000ms, false};
  const phase::Stopping stopping{run_of(), std::nullopt, false};
  // SIGKILL has already been sent to this run. A second grace timer therefore does nothing, and
  // the give-up timer stops the wait for the other processes of the session.
  const phase::Stopping killed{run_of(), std::nullopt, true};
  const phase::Running running{run_of()};
  const phase::Running restarted{run_of(2)};
  // One delay of 1000 ms doubled once, for the restart that failed with 1 restart behind it.
  const std::string restart_at = time_stamp_at(kWall + 2000ms);

  // The rows fill this by position. `ending` stands before the expected values, so each row has to
  // write it, while `refused` comes last and is given just by the rows where a start is turned
  // down.
  const struct Row {
    const char* name;
    ServicePhase from;
    ServiceEvent event;
    bool ending = false;
    std::string to;
    std::string said;
    std::string effects;
    bool refused = false;
  } rows[] = {
      {"idle start", phase::Idle{}, event::StartAsked{}, false, "starting", "-", "launch#0"},
      {"idle stop", phase::Idle{}, event::StopAsked{}, false, "idle", "-", ""},
      {"ended start", phase::Ended{crash(1)}, event::StartAsked{}, false, "starting", "-", "launch#0"},
      {"ended removed", phase::Ended{crash(1)}, event::ServiceRemoved{}, false, "idle", "-", ""},
      {"start while starting", starting, event::StartAsked{}, false, "starting", "-", "", true},
      {"started", starting, event::Started{kRun, 42, "t1"}, false, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t1"})", "watch"},
      {"restart started", restart_start, event::Started{kRun, 42, "t1"}, false, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t1","restarts":1})", "watch stable@30000"},
      {"restart started as the program ends", restart_start, event::Started{kRun, 42, "t1"}, true, "ended", "-", "discard"},
      {"started for another run", starting, event::Started{kRun + 1, 42, "t1"}, false, "starting", "-", "discard"},
      {"stop while starting", starting, event::StopAsked{}, false, "starting", R"({"serviceId":"s","status":"stopping"})", ""},
      {"started after a stop", stop_during_start, event::Started{kRun, 42, "t1"}, false, "stopping",
       R"({"serviceId":"s","status":"stopping","pid":42,"startedAt":"t1"})", "watch TERM grace@5000 await-session"},
      {"failed after a stop", stop_during_start, event::StartFailed{kRun}, false, "ended",
       R"({"serviceId":"s","status":"stopped"})", ""},
      {"failed start", starting, event::StartFailed{kRun}, false, "idle", "-", ""},
      {"removed while a restart starts", restart_start, event::ServiceRemoved{}, false, "starting", "-", ""},
      {"failed start in a wait's place", took_waits_place, event::StartFailed{kRun}, false, "ended",
       R"({"serviceId":"s","status":"crashed","exitCode":1})", ""},
      {"failed restart", restart_start, event::StartFailed{kRun}, false, "waiting to restart",
       R"({"serviceId":"s","status":"crashed","restartAt":")" + restart_at + R"(","restarts":1,"restartLimit":5})",
       "restart@2000"},
      {"failed last restart", last_restart, event::StartFailed{kRun}, false, "ended",
       R"({"serviceId":"s","status":"crashed","restarts":5,"restartLimit":5,"gaveUp":true})", ""},
      {"stop", running, event::StopAsked{}, false, "stopping",
       R"({"serviceId":"s","status":"stopping","pid":42,"startedAt":"t0"})", "TERM grace@5000 await-session"},
      {"start while running", running, event::StartAsked{}, false, "running", "-", "", true},
      {"exit 0", running, event::Exited{kRun, exit_status(0), RestartPolicy::OnCrash}, false, "ending", "-", "await-output"},
      {"exit 1 without restarts", running, event::Exited{kRun, exit_status(1), RestartPolicy::Never}, false, "ending", "-",
       "await-output"},
      {"exit 1 restarting", running, event::Exited{kRun, exit_status(1), RestartPolicy::OnCrash}, false, "ending", "-",
       "TERM grace@5000 await-session"},
      {"exit 143 is asked for", running, event::Exited{kRun, exit_status(143), RestartPolicy::OnCrash}, false, "ending", "-",
       "await-output"},
      {"SIGSEGV restarting", running, event::Exited{kRun, SIGSEGV, RestartPolicy::OnCrash}, false, "ending", "-",
       "TERM grace@5000 await-session"},
      {"crash as the program ends", running, event::Exited{kRun, exit_status(1), RestartPolicy::OnCrash}, true, "ending", "-",
       "await-output"},
      {"exit of another run", running, event::Exited{kRun + 1, exit_status(1), RestartPolicy::OnCrash}, false, "running", "-",
       ""},
      {"stayed up", restarted, event::TimerDue{kRun, RunTimer::Stable}, false, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t0"})", ""},
      {"ports", running, event::PortsSeen{kRun, std::vector<uint16_t>{5173}}, false, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t0","ports":[5173]})", ""},
      {"same ports", running, event::PortsSeen{kRun, std::nullopt}, false, "running", "-", ""},
      {"watch failed", running, event::WatchFailed{kRun}, false, "ended", R"({"serviceId":"s","status":"crashed"})", "KILL"},
      {"ended output read", ending_plain, event::SessionEnded{kRun}, false, "ended",
       R"({"serviceId":"s","status":"crashed","exitCode":1})", ""},
      {"crash parked", ending_restart, event::SessionEnded{kRun}, false, "waiting to restart",
       R"({"serviceId":"s","status":"crashed","exitCode":1,"restartAt":")" + time_stamp_at(kWall + 1000ms) +
           R"(","restarts":0,"restartLimit":5})",
       "restart@1000"},
      {"stop while ending", ending_plain, event::StopAsked{}, false, "stopping",
       R"({"serviceId":"s","status":"stopping","pid":42,"startedAt":"t0"})", "TERM grace@5000 await-session"},
      {"stop while leftovers end", ending_restart, event::StopAsked{}, false, "stopping",
       R"({"serviceId":"s","status":"stopping","pid":42,"startedAt":"t0"})", ""},
      {"removed while leftovers end", ending_restart, event::ServiceRemoved{}, false, "ending", "-", ""},
      {"leftovers outlive the grace", ending_restart, event::TimerDue{kRun, RunTimer::Grace}, false, "ending", "-",
       "KILL giveup@5000"},
      {"grace over", stopping, event::TimerDue{kRun, RunTimer::Grace}, false, "stopping", "-", "KILL giveup@5000"},
      {"grace over twice", killed, event::TimerDue{kRun, RunTimer::Grace}, false, "stopping", "-", ""},
      {"stuck past SIGKILL", killed, event::TimerDue{kRun, RunTimer::GiveUp}, false, "stopping", "-", "abandon"},
      {"second stop", stopping, event::StopAsked{}, false, "stopping", "-", ""},
      {"start while stopping", stopping, event::StartAsked{}, false, "stopping", "-", "", true},
      {"exit while stopping", stopping, event::Exited{kRun, exit_status(1), RestartPolicy::OnCrash}, false, "stopping", "-", ""},
      {"stopped", stopping, event::SessionEnded{kRun}, false, "ended", R"({"serviceId":"s","status":"stopped"})", ""},
      {"restart due", waiting, event::TimerDue{kRun, RunTimer::Restart, RestartPolicy::OnCrash}, false, "starting", "-",
       "launch#3"},
      {"restart due, turned off", waiting, event::TimerDue{kRun, RunTimer::Restart, RestartPolicy::Never}, false, "ended",
       R"({"serviceId":"s","status":"crashed","exitCode":1,"restarts":2})", ""},
      {"restart due as the program ends", waiting, event::TimerDue{kRun, RunTimer::Restart, RestartPolicy::OnCrash}, true,
       "waiting to restart", "-", ""},
      {"old restart timer", waiting, event::TimerDue{kRun + 1, RunTimer::Restart, RestartPolicy::OnCrash}, false,
       "waiting to restart", "-", ""},
      {"stop while waiting", waiting, event::StopAsked{}, false, "ended", R"({"serviceId":"s","status":"stopped"})", ""},
      {"removed while waiting", waiting, event::ServiceRemoved{}, false, "ended", R"({"serviceId":"s","status":"stopped"})", ""},
      {"start while waiting", waiting, event::StartAsked{}, false, "starting", "-", "launch#0"},
  };
  // Each row begins from its own phase, so rows do not depend on one another or on their order.
  // The checks are `EXPECT`, so one failing row is named and the rest still run.
  for (const auto& row : rows) {
    const Step step = advance(row.from, row.event, at_now(row.ending));
    EXPECT_EQ(phase_name(step.next), row.to) << row.name;
    EXPECT_EQ(said_of(step), row.said) << row.name;
    EXPECT_EQ(effects_of(step), row.effects) << row.name;
    EXPECT_EQ(step.refused, row.refused) << row.name;
  }
}

// Waiting for dependencies and being ready: rows of the same table, with what those waiting
// for the service learn from each step.
TEST(ServiceMachine, DependenciesAndReadiness) {
  // Id and name differ on purpose: the said state gives the id in `waitingFor` and `blockedBy`,
  // and the reason is worded with the name, as in `Database crashed`.
  const std::vector<Dependency> db_and_cache{{"db", "Database"}, {"cache", "Cache"}};
  const Readiness on_port{ReadyCheck::Kind::Listening, 5432, true};
  // Readiness is followed but not said. Listening on 5432 still counts as news for dependents, yet
  // the state has no `readyAt`; a port that closes later is said with `unreadySince` all the same.
  const Readiness on_port_unsaid{ReadyCheck::Kind::Listening, 5432, false};
  const Readiness on_start{ReadyCheck::Kind::Started, std::nullopt, true};
  // Becomes ready through a `ReadinessSeen` event and not through the ports seen, so it names no
  // port.
  const Readiness on_line{ReadyCheck::Kind::LogLine, std::nullopt, true};
  const phase::WaitingForDependencies waiting{db_and_cache, std::nullopt, false, on_port};
  const phase::WaitingForDependencies waiting_for_cache{{{"cache", "Cache"}}, std::nullopt, false, on_port};
  // The last `true` marks a start that came after a wait. Since "waiting" was said, a refusal has
  // to be answered with a "blocked" state; it has a reason but no `blockedBy`, as no dependency
  // caused it.
  const phase::Starting after_wait{kRun, 0, false, false, std::nullopt, false, on_port, true};
  const phase::Starting plain_start{kRun, 0, false, false, std::nullopt, false, on_start, false};
  // `ready` decides how a missing port is read: with `ready_at` set, the service was listening and
  // has stopped, so `unreadySince` is said.
  auto running_with = [](Readiness readiness, bool ready) {
    RunFacts run = run_of();
    run.readiness = readiness;
    if (ready) run.ready_at = "t-ready";
    return phase::Running{run};
  };
  // The moment a check passes or fails is the step's wall time. A service that is ready as soon as
  // it runs uses the start time of the event instead, which is why that row expects `t1`.
  const std::string now = time_stamp_at(kWall);
  // A clean exit is no crash, but a service meant to keep listening is not ready after it, so its
  // dependents still learn that it ended.
  ServiceState exited_with_0{.service_id = "s", .status = ServiceStatus::Stopped};
  exited_with_0.exit_code = 0;
  const std::string ports = R"("pid":42,"startedAt":"t0","ports":[5432])";

  const struct Row {
    const char* name;
    ServicePhase from;
    ServiceEvent event;
    std::string to;
    std::string said;
    std::string effects;
    std::string news = "";  // "ready", or the reason a dependent would be blocked for (as "X")
  } rows[] = {
      {"start with dependencies not ready", phase::Idle{}, event::StartAsked{false, on_port, db_and_cache, std::nullopt},
       "waiting for dependencies", R"({"serviceId":"s","status":"waiting","waitingFor":["db","cache"]})", ""},
      {"start with a dependency ended", phase::Ended{crash(1)},
       event::StartAsked{false, on_port, {}, event::Blocking{"db", "Database crashed"}}, "ended",
       R"({"serviceId":"s","status":"blocked","blockedBy":"db","reason":"Database crashed"})", ""},
      {"one dependency ready", waiting, event::DependencyReady{"db"}, "waiting for dependencies",
       R"({"serviceId":"s","status":"waiting","waitingFor":["cache"]})", ""},
      {"a service it does not wait for", waiting, event::DependencyReady{"other"}, "waiting for dependencies", "-", ""},
      {"the last dependency ready", waiting_for_cache, event::DependencyReady{"cache"}, "starting", "-", "launch#0"},
      {"a dependency crashed", waiting, event::DependencyEnded{"cache", Unready{Unready::How::Crashed}}, "ended",
       R"({"serviceId":"s","status":"blocked","blockedBy":"cache","reason":"Cache crashed"})", "", "X"},
      {"a dependency was stopped", waiting, event::DependencyEnded{"db", Unready{Unready::How::Stopped}}, "ended",
       R"({"serviceId":"s","status":"blocked","blockedBy":"db","reason":"Database was stopped"})", "", "X"},
      {"a task failed", waiting, event::DependencyEnded{"db", Unready{Unready::How::ExitCode, 2}}, "ended",
       R"({"serviceId":"s","status":"blocked","blockedBy":"db","reason":"Database exited with code 2"})", "", "X"},
      {"a dependency's start refused", waiting,
       event::DependencyEnded{"db", Unready{Unready::How::Refused, 0, "Port 5432 is already in use"}}, "ended",
       R"({"serviceId":"s","status":"blocked","blockedBy":"db","reason":"Port 5432 is already in use"})", "", "X"},
      {"stop while waiting", waiting, event::StopAsked{}, "ended", R"({"serviceId":"s","status":"stopped"})", "", "X"},
      {"start while waiting", waiting, event::StartAsked{false, on_port, db_and_cache, std::nullopt},
       "waiting for dependencies", "-", ""},
      {"start without dependencies while waiting", waiting, event::StartAsked{false, on_port, {}, std::nullopt}, "starting",
       "-", "launch#0"},
      {"refused after waiting", after_wait, event::StartFailed{kRun, "Port 5432 is already in use"}, "ended",
       R"({"serviceId":"s","status":"blocked","reason":"Port 5432 is already in use"})", "", "X"},
      {"ready as it runs", plain_start, event::Started{kRun, 42, "t1"}, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t1","readyAt":"t1"})", "watch", "ready"},
      {"listening", running_with(on_port, false), event::PortsSeen{kRun, std::vector<uint16_t>{5432}}, "running",
       R"({"serviceId":"s","status":"running",)" + ports + R"(,"readyAt":")" + now + R"("})", "", "ready"},
      {"listening elsewhere", running_with(on_port, false), event::PortsSeen{kRun, std::vector<uint16_t>{8000}}, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t0","ports":[8000]})", ""},
      {"stopped listening", running_with(on_port, true), event::PortsSeen{kRun, std::nullopt}, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t0","unreadySince":")" + now + R"("})", ""},
      {"stopped listening, no dependencies", running_with(on_port_unsaid, true), event::PortsSeen{kRun, std::nullopt},
       "running", R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t0","unreadySince":")" + now + R"("})", ""},
      {"listening, no dependencies", running_with(on_port_unsaid, false),
       event::PortsSeen{kRun, std::vector<uint16_t>{5432}}, "running",
       R"({"serviceId":"s","status":"running",)" + ports + "}", "", "ready"},
      {"the line came", running_with(on_line, false), event::ReadinessSeen{kRun, true}, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t0","readyAt":")" + now + R"("})", "", "ready"},
      {"the check failed for good", running_with(on_line, true), event::ReadinessSeen{kRun, false}, "running",
       R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t0","unreadySince":")" + now + R"("})", ""},
      {"a line of an old run", running_with(on_line, false), event::ReadinessSeen{kRun + 1, true}, "running", "-", ""},
      {"a server exited by itself", phase::Ending{running_with(on_port, false).run, exited_with_0, std::nullopt, false},
       event::SessionEnded{kRun}, "ended", R"({"serviceId":"s","status":"stopped","exitCode":0})", "", "X"},
      {"crashed while ready", running_with(on_port, true), event::WatchFailed{kRun}, "ended",
       R"({"serviceId":"s","status":"crashed"})", "KILL", "X"},
  };
  for (const auto& row : rows) {
    const Step step = advance(row.from, row.event, at_now());
    EXPECT_EQ(phase_name(step.next), row.to) << row.name;
    EXPECT_EQ(said_of(step), row.said) << row.name;
    EXPECT_EQ(effects_of(step), row.effects) << row.name;
    // `X` tells just that a reason was given, whatever its text. A step that reported both kinds
    // of news would read as `ready`.
    const std::string news = step.became_ready ? "ready" : step.ended_unready ? "X" : "";
    EXPECT_EQ(news, row.news) << row.name;
  }
}

// A one-off task: ready once it finished successfully, and for its dependents a failure is its
// exit code, not a crash.
TEST(ServiceMachine, ATaskIsReadyOnceItFinishedSuccessfully) {
  RunFacts task = run_of();
  task.readiness = Readiness{ReadyCheck::Kind::Completed, std::nullopt, true};
  // An exit alone says nothing yet: it moves the run to its ending phase, and the outcome and its
  // news come with `SessionEnded`. Both events are needed to see a task finish.
  const Step exited = advance(phase::Running{task}, event::Exited{kRun, exit_status(0), RestartPolicy::Never}, at_now());
  const Step ended = advance(exited.next, event::SessionEnded{kRun}, at_now());
  EXPECT_TRUE(ended.became_ready);
  EXPECT_TRUE(is_ready(ended.next));
  ASSERT_TRUE(ended.say);
  // A finished task is no longer running, but its final state still carries the moment it became
  // ready.
  EXPECT_EQ(ended.say->ready_at, time_stamp_at(kWall));

  const Step failed = advance(phase::Running{task}, event::Exited{kRun, exit_status(2), RestartPolicy::Never}, at_now());
  const Step failed_end = advance(failed.next, event::SessionEnded{kRun}, at_now());
  // Stops the test here if there is no value, because the next line reads it.
  ASSERT_TRUE(failed_end.ended_unready);
  EXPECT_EQ(unready_reason("migrate", *failed_end.ended_unready), "migrate exited with code 2");
  // Also for a start asked after it ended: it is read from the phase it ended in.
  EXPECT_EQ(unready_reason("migrate", unready_of(failed_end.next)), "migrate exited with code 2");
  // A server that crashes with a code crashed.
  RunFacts server = run_of();
  // The same exit code 2 as the task above, with a different ready check: for a server the
  // dependents are told of a crash and not of the code.
  server.readiness = Readiness{ReadyCheck::Kind::Listening, 80, true};
  const Step crashed = advance(phase::Running{server}, event::Exited{kRun, exit_status(2), RestartPolicy::Never}, at_now());
  const Step crashed_end = advance(crashed.next, event::SessionEnded{kRun}, at_now());
  ASSERT_TRUE(crashed_end.ended_unready);
  EXPECT_EQ(unready_reason("api", *crashed_end.ended_unready), "api crashed");
  EXPECT_EQ(unready_reason("api", unready_of(crashed_end.next)), "api crashed");
}

TEST(ServiceMachine, WhatAPageIsToldOfEachPhase) {
  const ServiceState running{.service_id = "s", .status = ServiceStatus::Running, .pid = 42};
  const ServiceState stopping_said{.service_id = "s", .status = ServiceStatus::Stopping};
  const phase::Starting restarting{kRun, 1, false, false, crash(1), false};
  // The fourth field is the stop that came during the start. It is enough to have the service
  // listed as stopping, though no process of it runs yet.
  const phase::Starting stopped_while_starting{kRun, 0, false, true, crash(1), false};
  // A starting service shows its last final state; it is not listed as running until it runs.
  EXPECT_EQ(known_state(restarting, crash(1)), crash(1));
  EXPECT_EQ(running_state(restarting, crash(1)), std::nullopt);
  EXPECT_EQ(running_state(stopped_while_starting, stopping_said), stopping_said);
  EXPECT_EQ(running_state(phase::Running{run_of()}, running), running);
  EXPECT_EQ(running_state(phase::Ended{crash(3)}, crash(3)), std::nullopt);
  EXPECT_EQ(known_state(phase::Ended{crash(3)}, crash(3)), crash(3));
  EXPECT_EQ(known_state(phase::Idle{}, std::nullopt), std::nullopt);
  // Only a running run is sampled and watched for ports; a stopping one still holds its session.
  EXPECT_NE(live_run(phase::Running{run_of()}), nullptr);
  // A stopping run is left out here but found by `current_run`: its ports and load no longer
  // matter, while its session still has to be ended.
  EXPECT_EQ(live_run(phase::Stopping{run_of()}), nullptr);
  EXPECT_NE(current_run(phase::Stopping{run_of()}), nullptr);
  EXPECT_TRUE(stop_under_way(stopped_while_starting));
  EXPECT_FALSE(stop_under_way(restarting));
}

// A whole life with a fake process and a fake clock: every effect is carried out by the
// runner below as a process would answer it, and timers fire as time is moved on.
class FakeRunner {
 public:
  /// How the fake process behaves.
  bool spawns = true;
  // When false, SIGTERM leaves the fake process alive, so only a SIGKILL or a call to `exits` ends
  // it.
  bool honours_term = true;
  // Sent along with every exit and every timer, as the stored policy would be, so a change applies
  // from the next such event.
  RestartPolicy policy = RestartPolicy::OnCrash;

  // Calls itself through `carry_out`: an effect may be answered at once by another event, which is
  // handled in full before the remaining effects of this step. `step` is local, so such nested
  // steps do not disturb the loop.
  void send(const ServiceEvent& event) {
    // The wall clock is as far from its zero as the steady one, so both move together. Each event
    // takes a new run number even if it starts nothing; the numbers are unique but may have gaps.
    StepContext ctx{.service_id = "s", .now = now, .wall = WallTime{} + (now - SteadyTime{}), .schedule = kSchedule,
                    .grace = 5000ms, .ending = false, .fresh_run = ++runs_};
    Step step = advance(phase, event, ctx);
    // Holds the answer of the latest step, nested ones included. A refused start has no effects,
    // so nothing overwrites its answer before the test reads it.
    refused = step.refused;
    // Must come before the effects are carried out, since the events they send back are judged
    // against the new phase.
    phase = step.next;
    if (step.say) said.push_back(*step.say);
    for (const auto& effect : step.effects) carry_out(effect);
  }

  /// Moves the clock on, firing each timer as it falls due.
  void pass(std::chrono::milliseconds span) {
    const SteadyTime until = now + span;
    for (;;) {
      // Searched anew each round, because a fired timer may arm others that fall due within the
      // same span.
      auto due = std::min_element(timers_.begin(), timers_.end(), [](auto& a, auto& b) { return a.at < b.at; });
      // A timer due exactly at the end of the span still fires: after 4999 ms, one more
      // millisecond reaches a grace of 5000 ms.
      if (due == timers_.end() || due->at > until) break;
      // Copied, because erasing the entry makes `due` invalid, and erased before the event is
      // sent, because new timers may then be added to the list.
      const effect::Arm fired = *due;
      timers_.erase(due);
      // The clock stands at the timer's own moment while it is handled, so delays that follow are
      // counted from there and not from the end of the span.
      now = fired.at;
      send(event::TimerDue{fired.run, fired.timer, policy});
    }
    now = until;
  }

  /// The process ends by itself with this wait status.
  void exits(int wait_status) {
    // Cleared before the event goes out: a crash that restarts answers with SIGTERM for what is
    // left, and a process still marked alive would then exit a second time.
    alive_ = false;
    send(event::Exited{run_, wait_status, policy});
    end_if_awaited();
  }

  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& s : said) out.emplace_back(status_text(s.status));
    return out;
  }

  SteadyTime now = SteadyTime{} + 1000s;
  ServicePhase phase = phase::Idle{};
  std::vector<ServiceState> said;
  std::vector<std::pair<std::chrono::milliseconds, int>> signals;  // since the stop, which
  std::vector<SteadyTime> launches;
  bool refused = false;
  SteadyTime stop_asked{};

 private:
  // Watch, Abandon and Discard have no branch and do nothing. The tests end a watched process
  // themselves with `exits`.
  void carry_out(const Effect& effect) {
    if (const auto* launch = std::get_if<effect::Launch>(&effect)) {
      // Recorded before the start can fail, so a failed attempt counts as a launch too.
      launches.push_back(now);
      if (!spawns) return send(event::StartFailed{launch->run});
      // The run, and the flags after it, must be in place before `Started` is sent, because the
      // answer to it may already signal the process or wait for its end.
      run_ = launch->run;
      alive_ = true;
      awaited_ = false;
      return send(event::Started{launch->run, static_cast<uint32_t>(100 + launches.size()), "t"});
    }
    if (const auto* signal = std::get_if<effect::Signal>(&effect)) {
      signals.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - stop_asked), signal->signal);
      // SIGKILL ends the process whatever `honours_term` says. The signal number serves as the
      // wait status, as for a process that a signal killed.
      if (alive_ && (signal->signal == SIGKILL || honours_term)) {
        alive_ = false;
        send(event::Exited{run_, signal->signal, policy});
      }
      // Matters when the wait began earlier, as with a SIGKILL after the grace. On the first
      // SIGTERM of a stop the wait comes later in the effects, and the end is then reported from
      // there.
      return end_if_awaited();
    }
    if (const auto* arm = std::get_if<effect::Arm>(&effect)) timers_.push_back(*arm);
    if (std::holds_alternative<effect::AwaitEnd>(effect)) {
      awaited_ = true;
      end_if_awaited();
    }
  }

  void end_if_awaited() {
    // Reports the end once the process is gone and someone waits for it, whichever happens last.
    // The flag is cleared before sending, as the event may lead back here, so one wait gives one
    // `SessionEnded`.
    if (awaited_ && !alive_ && current_run(phase)) {
      awaited_ = false;
      send(event::SessionEnded{run_});
    }
  }

  uint64_t runs_ = 0;
  uint64_t run_ = 0;
  bool alive_ = false;
  bool awaited_ = false;
  // Nothing is taken out when a run ends, so old timers still fire later. The machine has to tell
  // them apart by their run number.
  std::vector<effect::Arm> timers_;
};

// Delays double from 1000 ms to 16000 ms, below the cap of 30000 ms, and the sixth crash finds the
// limit of 5 restarts used up.
TEST(ServiceLife, ACrashLoopBacksOffAndGivesUpAfterFiveRestarts) {
  FakeRunner life;
  life.send(event::StartAsked{});
  std::vector<SteadyTime> crashes;
  for (int crash = 0; crash < 6; ++crash) {
    crashes.push_back(life.now);
    life.exits(exit_status(1));
    // Long enough for the longest delay of 16 s. The first restart, at 1 s, arms a stable timer
    // for 31 s, when the run launched at 22 s is up; taken for that run's own, it would end the
    // row of crashes and the count would start over.
    life.pass(20s);  // each run crashes well before it would count as stable
  }
  ASSERT_EQ(life.launches.size(), 6u);
  const std::chrono::milliseconds after_crash[] = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms};
  // The first launch is the start itself, so crash 0 is followed by launch 1, and so on.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(life.launches[i + 1] - crashes[i], after_crash[i]) << i;
  const ServiceState& last = life.said.back();
  EXPECT_EQ(last.status, ServiceStatus::Crashed);
  EXPECT_TRUE(last.gave_up);
  EXPECT_EQ(last.restarts, 5u);
  EXPECT_FALSE(last.restart_at);
  EXPECT_EQ(phase_name(life.phase), "ended");
}

TEST(ServiceLife, AStopOfAServiceThatIgnoresTermKillsItWhenTheGraceIsOver) {
  FakeRunner life;
  life.honours_term = false;
  life.send(event::StartAsked{});
  life.pass(3s);
  // Set before the stop is sent, because SIGTERM goes out during that call and its time is
  // measured from here.
  life.stop_asked = life.now;
  life.send(event::StopAsked{});
  life.send(event::StartAsked{});
  EXPECT_TRUE(life.refused) << "no start while it stops";
  // One millisecond short of the grace, to show that nothing is killed or said early.
  life.pass(4999ms);
  EXPECT_EQ(life.statuses(), (std::vector<std::string>{"running", "stopping"}));
  life.pass(1ms);
  EXPECT_EQ(life.signals, (std::vector<std::pair<std::chrono::milliseconds, int>>{{0ms, SIGTERM}, {5000ms, SIGKILL}}));
  EXPECT_EQ(life.statuses(), (std::vector<std::string>{"running", "stopping", "stopped"}));
  EXPECT_FALSE(life.said.back().exit_code) << "asked to stop: how it ended does not matter";
  life.send(event::StartAsked{});
  EXPECT_FALSE(life.refused) << "it starts again once its final status is out";
}

TEST(ServiceLife, AStopCancelsAWaitingRestartAndARestartThatCannotStartCountsAsACrash) {
  FakeRunner life;
  life.send(event::StartAsked{});
  life.exits(exit_status(2));
  // Changed after the crash, so the first run starts normally and the restart is what fails.
  life.spawns = false;
  life.pass(1000ms);  // the restart is due, and cannot start
  ASSERT_EQ(life.launches.size(), 2u);
  EXPECT_EQ(life.statuses(), (std::vector<std::string>{"running", "crashed", "crashed"}));
  // The failed restart is counted, and the next one is planned 2000 ms later.
  EXPECT_EQ(life.said.back().restarts, 1u);
  EXPECT_TRUE(life.said.back().restart_at);
  life.send(event::StopAsked{});
  // Goes well past the planned restart, whose timer still fires; it finds the service ended and
  // must neither launch nor say anything.
  life.pass(60s);
  EXPECT_EQ(life.launches.size(), 2u) << "the stop cancelled the restart";
  EXPECT_EQ(life.statuses(), (std::vector<std::string>{"running", "crashed", "crashed", "stopped"}));
}

}  // namespace
}  // namespace corvel
