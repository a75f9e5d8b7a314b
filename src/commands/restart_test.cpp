// Services that restart after a crash, run for real with a quick restart schedule.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "commands/process.hpp"
#include "service_fixture.hpp"

using namespace std::chrono_literals;

namespace corvel {
namespace {

using testing::Event;
using testing::file_text;
using testing::process_alive;



// Each run counts itself in a file, so a test can tell how many runs there were.
std::string counting(const std::string& then) {
  // A missing file reads as 0, so the first run sees n=1. The variable stays set for the command
  // that follows, which can branch on the run it is in. Services that share a folder also share
  // the count.
  return "n=$(cat runs 2>/dev/null || echo 0); n=$((n+1)); echo $n > runs; " + then;
}

// Runs with waits short enough for a test: 100 ms at first, at most 400 ms, and five restarts in a
// row. A run that stays up for 1500 ms ends the row.
class Restarts : public testing::ServiceFixture {
 protected:
  explicit Restarts(RestartSchedule schedule = {.first = 100ms, .cap = 400ms, .stable_after = 1500ms, .limit = 5})
      : ServiceFixture({.home = std::nullopt, .env = {}, .stop_grace = 1s, .restart_schedule = schedule}) {}

  int runs() {
    const auto text = file_text(home / "runs");
    // Empty text means nothing has run yet; std::stoi would throw on it.
    return text.empty() ? 0 : std::stoi(text);
  }

  std::string args(const std::string& id) { return R"({"serviceId":")" + id + R"("})"; }
};

// The 800 ms wait leaves time to act while a restart is pending. Tests then sleep 1200 ms, past
// the moment it was due, to show that it did not happen.
class SlowRestarts : public Restarts {
 protected:
  SlowRestarts() : Restarts({.first = 800ms, .cap = 800ms, .stable_after = 30s, .limit = 5}) {}

  /// Starts a service that crashes at once and waits until its restart waits.
  std::string crash_and_wait(const std::string& command = "exit 1") {
    const auto id = add(counting(command), RestartPolicy::OnCrash);
    start(id);
    const auto states = wait_statuses(id, 2);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string. The size is therefore tested again before states[1] is read.
    EXPECT_EQ(states.size(), 2u);
    if (states.size() == 2) {
      EXPECT_TRUE(states[1].payload.contains("restartAt")) << states[1].payload;
    }
    return id;
  }
};

// The five states are running, crashed, running, crashed, running. The command exits with 3 in
// runs 1 and 2, and in run 3 it prints "up" and stays.
TEST_F(Restarts, ACrashedServiceComesBackAndItsStatesCarryTheRow) {
  // Crashes twice, leaving a process behind each time, then stays up.
  const auto id = add(counting("sleep 60 & echo $! > left-$n; [ $n -ge 3 ] || exit 3; echo up; exec sleep 60"),
                      RestartPolicy::OnCrash);
  start(id);
  const auto states = wait_statuses(id, 5);
  ASSERT_EQ(states.size(), 5u);
  const auto payload = [&](size_t i) { return states[i].payload; };
  EXPECT_EQ(payload(0)["status"], "running");
  EXPECT_FALSE(payload(0).contains("restarts")) << "a first run is in no row";
  for (size_t crash : {1u, 3u}) {
    const Json& p = payload(crash);
    EXPECT_EQ(p["status"], "crashed");
    EXPECT_EQ(p["exitCode"], 3);
    // The crash at index 1 gives 0 and the one at index 3 gives 1. The running state after each
    // crash already counts the restart that led to it.
    EXPECT_EQ(p["restarts"], (crash - 1) / 2) << "restarts made before this crash";
    EXPECT_TRUE(p.contains("restartAt"));
  }
  EXPECT_EQ(payload(2)["restarts"], 1);
  EXPECT_EQ(payload(4)["restarts"], 2);
  EXPECT_EQ(payload(4)["status"], "running");
  wait_events(id, "service-log", 1);  // "up": the third run is under way
  EXPECT_EQ(runs(), 3);
  // What each crashed run left running was ended before the next run started.
  for (const char* left : {"left-1", "left-2"}) {
    // The file holds the process id of the background sleep, which would live for 60 seconds if
    // nobody ended it.
    const auto pid = std::stoi(file_text(home / left));
    EXPECT_FALSE(process_alive(pid)) << left;
  }
  // Once the run has stayed up, the row is over and its state says so.
  const auto settled = wait_statuses(id, 6, 5s);
  ASSERT_EQ(settled.size(), 6u);
  EXPECT_EQ(settled[5].payload["status"], "running");
  // The same pid shows that this sixth state belongs to the third run and is not a further
  // restart.
  EXPECT_EQ(settled[5].payload["pid"], payload(4)["pid"]);
  EXPECT_FALSE(settled[5].payload.contains("restarts"));
  const Json listed = core.value("list_running");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].contains("restarts"));
}

// Both runs append to one file, so it ends with one line for the first start and one for the
// restart, in that order.
TEST_F(Restarts, EveryRunKeepsTheProgramsPriorityWhereverItsOutputIsRead) {
  // Output is read by a thread of lower priority, which a child started from there would take.
  const auto id = add(counting("nice >> niceness; [ $n -ge 2 ] || exit 1; echo up; exec sleep 60"),
                      RestartPolicy::OnCrash);
  start(id);
  ASSERT_EQ(wait_statuses(id, 3).size(), 3u);
  wait_events(id, "service-log", 1);  // "up": the restarted run wrote its niceness
  // The test process's own niceness is the measure. If it is 0, the file must read 0 on both
  // lines.
  const auto own = std::to_string(::getpriority(PRIO_PROCESS, 0));
  EXPECT_EQ(file_text(home / "niceness"), own + "\n" + own + "\n") << "the first run, then the restart";
}

// Six runs, the first and five restarts, each give a running and a crashed state, which makes
// twelve. The waits between them add up to 1500 ms.
TEST_F(Restarts, ItGivesUpAfterFiveRestartsInARow) {
  const auto id = add(counting("exit 1"), RestartPolicy::OnCrash);
  const auto begun = std::chrono::steady_clock::now();
  start(id);
  const auto states = wait_statuses(id, 12);
  ASSERT_EQ(states.size(), 12u);
  // Backoff 100, 200, 400, 400, 400 ms: no sooner than that.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1500ms);
  const Json& last = states[11].payload;
  EXPECT_EQ(last["status"], "crashed");
  EXPECT_EQ(last["restarts"], 5);
  EXPECT_FALSE(last.contains("restartAt"));
  // Longer than the 400 ms cap, so a sixth restart would have shown itself by now.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(runs(), 6);
  EXPECT_EQ(events_of(id, "service-status").size(), 12u) << "nothing after giving up";
  EXPECT_EQ(core.value("list_running"), Json::array());
}

TEST_F(Restarts, EndingsThatAreNoCrashOrAServiceThatDoesNotRestartStayEnded) {
  // Exit codes 143 and 130 are what a shell reports for a command ended by SIGTERM (128 + 15) and
  // SIGINT (128 + 2). Like the real signals, they are told as crashed yet bring no restart, even
  // with OnCrash. The last two cases crash plainly but have no policy that restarts them.
  const struct {
    const char* command;
    std::optional<RestartPolicy> restart;
    const char* status;
  } cases[] = {
      {"exit 0", RestartPolicy::OnCrash, "stopped"},
      {"kill -TERM $$", RestartPolicy::OnCrash, "crashed"},
      {"kill -KILL $$", RestartPolicy::OnCrash, "crashed"},
      {"exit 143", RestartPolicy::OnCrash, "crashed"},
      {"exit 130", RestartPolicy::OnCrash, "crashed"},
      {"exit 1", std::nullopt, "crashed"},
      {"exit 1", RestartPolicy::Never, "crashed"},
  };
  std::vector<std::string> ids;
  // All are started before any is waited for, so the cases run side by side and one sleep below
  // covers them all.
  for (const auto& c : cases) {
    ids.push_back(add(c.command, c.restart));
    start(ids.back());
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto states = wait_statuses(ids[i], 2);
    ASSERT_EQ(states.size(), 2u) << cases[i].command;
    EXPECT_EQ(states[1].payload["status"], cases[i].status) << cases[i].command;
    EXPECT_FALSE(states[1].payload.contains("restartAt")) << cases[i].command;
  }
  // The first restart would come after 100 ms, so 300 ms is enough to see one that should not
  // happen.
  std::this_thread::sleep_for(300ms);
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(events_of(ids[i], "service-status").size(), 2u) << cases[i].command << " started again";
}

TEST_F(Restarts, AStopRequestNeverRestarts) {
  const auto id = add("echo ready; exec sleep 60", RestartPolicy::OnCrash);
  start(id);
  // Waits for the output so that the stop meets a command that is under way, not one still
  // starting.
  wait_events(id, "service-log", 1);
  core.value("stop_service", args(id));
  const auto states = wait_statuses(id, 3);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].payload["status"], "stopping");
  EXPECT_EQ(states[2].payload["status"], "stopped");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_of(id, "service-status").size(), 3u);
}

TEST_F(Restarts, ARestartThatCannotStartCountsAsOneMoreCrash) {
  // The run takes its own folder away: every restart then fails to start there.
  std::filesystem::create_directory(home / "gone");
  Service s{new_uuid_v4(), "svc", "rmdir \"$PWD\"; exit 1", (home / "gone").string(), std::nullopt, std::nullopt,
            std::nullopt, true};
  s.restart = RestartPolicy::OnCrash;
  stored.push_back(s);
  save();
  start(s.id);
  // One running state, then six crashes: the run itself and five restarts that fail. No running
  // state comes between them, since none of the restarts gets a process going.
  const auto states = wait_statuses(s.id, 7);
  ASSERT_EQ(states.size(), 7u);
  for (size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(states[i].payload["status"], "crashed");
    // Indexes 1 to 5 carry 0 to 4 restarts, each with another one planned. Index 6 carries 5 and
    // plans none.
    EXPECT_EQ(states[i].payload["restarts"], i - 1);
    EXPECT_TRUE(states[i].payload.contains("restartAt"));
  }
  EXPECT_EQ(states[6].payload["restarts"], 5);
  EXPECT_FALSE(states[6].payload.contains("restartAt"));
  EXPECT_EQ(events_of(s.id, "service-status").size(), 7u);
}

TEST_F(Restarts, AStartToldToIgnoreABusyPortRestartsTheSameWay) {
  // Holds the port until the test ends, so that the restart finds it busy just as the first start
  // did.
  const testing::TcpListener holder;
  const auto id = add(counting("[ $n -ge 2 ] || exit 1; echo up; exec sleep 60"), RestartPolicy::OnCrash);
  stored.back().port = holder.port;
  save();
  const Json pid = core.value("start_service", R"({"serviceId":")" + id + R"(","ignoreBusyPort":true})");
  // A start that works answers with the pid; anything else is printed, since the rest of the test
  // would mean nothing.
  ASSERT_TRUE(pid.is_number_unsigned()) << pid;
  const auto states = wait_statuses(id, 3);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[2].payload["status"], "running") << "the restart was refused on the port the start ignored";
  EXPECT_EQ(states[2].payload["restarts"], 1);
}

TEST_F(Restarts, AStopAroundTheMomentTheRestartIsDueWins) {
  // The stop lands before, as, or after the 100 ms wait ends (while the restart starts).
  for (const auto after : {0ms, 80ms, 95ms, 100ms, 105ms, 110ms, 120ms, 150ms}) {
    const auto id = add("sleep 0.05; exit 1", RestartPolicy::OnCrash);
    start(id);
    ASSERT_EQ(wait_statuses(id, 2).size(), 2u);
    // Taken when the test sees the crash, so never before the crash itself. Sleeping until 250 ms
    // after it therefore passes the 100 ms wait.
    const auto crashed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(after);
    core.value("stop_service", args(id));
    // The last word is "stopped", whichever came first, and nothing of it runs after.
    core.sink->wait_for([&](const auto& events) {
      // The list cannot be empty here, because two states of this service were already waited for.
      const auto states = about(events, id, "service-status");
      return states.back().payload["status"] == "stopped";
    }, 5s);
    // Well past the moment the restart was due: a restart the stop missed would be under way.
    std::this_thread::sleep_until(crashed + 250ms);
    // Read afresh after the sleep: a restart that slipped past the stop would have put another
    // state behind "stopped".
    const auto states = events_of(id, "service-status");
    EXPECT_EQ(states.back().payload["status"], "stopped") << "stop " << after.count() << " ms after the crash";
    for (const auto& running : core.value("list_running"))
      EXPECT_NE(running["serviceId"], id) << "stop " << after.count() << " ms after the crash";
  }
}

TEST_F(SlowRestarts, AStartThatTakesTheWaitsPlaceAndFailsLeavesTheCrashStanding) {
  const auto id = crash_and_wait();
  const testing::TcpListener holder;
  // The port is given only after the crash, so the first run is not refused and only the start by
  // hand meets the busy port.
  stored.back().port = holder.port;
  save();
  EXPECT_TRUE(core.error("start_service", args(id)).starts_with("Port " + std::to_string(holder.port) + " is already in use"));
  const auto states = wait_statuses(id, 3, 1s);
  ASSERT_EQ(states.size(), 3u);
  // The failed start has already ended the wait, so the crash is told again with its exit code but
  // without restartAt. Nothing else will start this service.
  EXPECT_EQ(states[2].payload["status"], "crashed");
  EXPECT_EQ(states[2].payload["exitCode"], 1);
  EXPECT_FALSE(states[2].payload.contains("restartAt"));
  EXPECT_EQ(core.value("list_running"), Json::array());
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(runs(), 1);
}

TEST_F(SlowRestarts, AWaitingRestartIsListedAndAStopCancelsIt) {
  const auto id = crash_and_wait();
  const Json listed = core.value("list_running");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "crashed");
  EXPECT_EQ(listed[0]["restarts"], 0);
  // Index 1 is the crashed state. The list must name the same moment as the event did, not one
  // worked out anew.
  EXPECT_EQ(listed[0]["restartAt"], events_of(id, "service-status")[1].payload["restartAt"]);
  core.value("stop_service", args(id));
  const auto states = wait_statuses(id, 3);
  ASSERT_EQ(states.size(), 3u);
  // Compares the whole payload, so an exit code, a restart count or a restartAt left over from the
  // crash would fail the test.
  EXPECT_EQ(states[2].payload, Json::parse(R"({"serviceId":")" + id + R"(","status":"stopped"})"));
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(events_of(id, "service-status").size(), 3u);
  EXPECT_EQ(core.value("list_running"), Json::array());
}

TEST_F(SlowRestarts, AStartDuringTheWaitStartsAtOnceAndEndsTheRow) {
  const auto id = crash_and_wait("echo run $n; [ $n -ge 2 ] || exit 1; exec sleep 60");
  start(id);
  const auto states = wait_statuses(id, 3, 1s);
  ASSERT_EQ(states.size(), 3u);
  // The planned restart would also give a running state within this second, but with a restart
  // count. Its absence tells the start by hand from the planned one.
  EXPECT_EQ(states[2].payload["status"], "running");
  EXPECT_FALSE(states[2].payload.contains("restarts")) << "a start by hand begins afresh";
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(runs(), 2) << "the cancelled restart did not start a second copy";
  EXPECT_EQ(events_of(id, "service-status").size(), 3u);
}

TEST_F(SlowRestarts, DeletingTheServiceOrItsProjectCancelsTheWait) {
  // Never started, so it must stay without any state while its neighbour and then the whole
  // project are deleted.
  const auto kept = add("exec sleep 60");
  const auto id = crash_and_wait();
  // The service taken out of its project, as the page deletes one.
  stored.erase(std::remove_if(stored.begin(), stored.end(), [&](const Service& s) { return s.id == id; }), stored.end());
  const Json project = to_json(Project{project_id, "p", std::nullopt, stored, "t"});
  core.value("update_project", R"({"project":)" + project.dump() + "}");
  auto states = wait_statuses(id, 3, 1s);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[2].payload["status"], "stopped");

  // The project still exists, so a second service can crash in it. It adds to the same count file:
  // one run of each makes the 2 expected below.
  const auto second = crash_and_wait();
  core.value("delete_project", R"({"projectId":")" + project_id + R"("})");
  states = wait_statuses(second, 3, 1s);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[2].payload["status"], "stopped");
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(runs(), 2) << "neither came back";
  EXPECT_TRUE(events_of(kept, "service-status").empty());
}

// The restart is pending when the ending begins and falls due during the sleep, so the count stays
// at 1 only if the due restart looks at the ending.
TEST_F(SlowRestarts, NoRestartStartsOnceTheProgramIsEnding) {
  crash_and_wait();
  // What the program does when its host is done.
  begin_ending(*core.state);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(runs(), 1);
  // The program's end drops what is left.
  (void)core.state->services.with([](auto& entries) { entries.clear(); });
}

}  // namespace
}  // namespace corvel
