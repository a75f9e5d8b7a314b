#pragma once
// A service's life as one state machine: its phases, the events that move it, and the effects a
// move asks for. `advance` is pure (time comes in with the event), so the whole life of a
// service can be checked with no process and no clock; the registry runs it under its lock and
// the process side carries the effects out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/models.hpp"
#include "state/restart_policy.hpp"

namespace corvel {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

/// How a run counts as ready, taken from its service when the start is asked.
struct Readiness {
  ReadyCheck::Kind kind = ReadyCheck::Kind::Started;
  /// Listening: the port some process of the run's session must listen on.
  std::optional<uint16_t> port{};
  /// The service takes part in an order of starts (it has a ready check or dependencies, or
  /// another service depends on it): its states say when it is ready.
  bool said = false;
  bool operator==(const Readiness&) const = default;
};

/// A service another one waits for, by id and by the name its reasons give.
struct Dependency {
  std::string id;
  std::string name;
  bool operator==(const Dependency&) const = default;
};

/// Why a service ended without being ready, as told to the services waiting for it.
struct Unready {
  enum class How { Crashed, Stopped, ExitCode, Refused, Blocked };
  How how = How::Stopped;
  int exit_code = 0;
  /// Refused: the start's refusal; Blocked: the reason it was blocked for.
  std::string text{};
  bool operator==(const Unready&) const = default;
};

/// The reason a dependent is blocked for when the named dependency ended without being ready.
std::string unready_reason(std::string_view name, const Unready& why);

/// One run of a service: a process that was started and whose end has not been said yet.
struct RunFacts {
  /// Tells this run's timers and watcher from those of every other run.
  uint64_t run = 0;
  uint32_t pid = 0;
  std::string started_at{};
  SteadyTime started{};
  /// Restarts made before this run in its row of crashes; 0 outside a row.
  uint32_t restarts = 0;
  /// Its start was told to ignore a busy port; so are its restarts.
  bool ignore_busy_port = false;
  std::optional<std::vector<uint16_t>> ports{};
  Readiness readiness{};
  /// Kept also where it is not said: whether the service listened before tells a port that
  /// closed from one not opened yet.
  std::optional<std::string> ready_at{};
  std::optional<std::string> unready_since{};
  bool operator==(const RunFacts&) const = default;
};

namespace phase {

/// Never ran, or forgotten since its service was removed.
struct Idle {
  bool operator==(const Idle&) const = default;
};

/// A process is being started; nothing is said until it runs or fails.
struct Starting {
  uint64_t run = 0;
  /// The restarts the new run will carry: more than 0 for a restart after a crash.
  uint32_t restarts = 0;
  bool ignore_busy_port = false;
  /// A stop came while the process was being started: it is stopped as soon as it runs.
  bool stop_asked = false;
  /// The last final state before this start, shown meanwhile and kept if the start fails.
  std::optional<ServiceState> before{};
  /// The start took a waiting restart's place: if it fails, the crash stands and is said again.
  bool says_before_on_failure = false;
  Readiness readiness{};
  /// It waited for its dependencies, so "waiting" was said: a refused start blocks it.
  bool after_wait = false;
  bool operator==(const Starting&) const = default;
};

struct Running {
  RunFacts run{};
  bool operator==(const Running&) const = default;
};

/// The process ended by itself; its last output is read (and, before a restart, what it left
/// running is ended) before its outcome is said.
struct Ending {
  RunFacts run{};
  ServiceState outcome{};
  /// The restart's delay after a crash that restarts.
  std::optional<std::chrono::milliseconds> restart_after{};
  bool killed = false;
  bool operator==(const Ending&) const = default;
};

/// A stop was asked: every process of the run's session is being ended.
struct Stopping {
  RunFacts run{};
  /// How the process ended when it ended by itself before the stop came.
  std::optional<ServiceState> ended_first{};
  bool killed = false;
  bool operator==(const Stopping&) const = default;
};

/// Crashed, and started again at the armed moment unless a stop or a start comes first.
struct WaitingToRestart {
  uint64_t run = 0;
  ServiceState crashed{};
  uint32_t restarts = 0;
  bool ignore_busy_port = false;
  Readiness readiness{};
  bool operator==(const WaitingToRestart&) const = default;
};

/// Asked to start while some of its dependencies are not ready: it starts once none is left.
struct WaitingForDependencies {
  std::vector<Dependency> waiting_for{};
  std::optional<ServiceState> before{};
  bool ignore_busy_port = false;
  Readiness readiness{};
  bool operator==(const WaitingForDependencies&) const = default;
};

/// Stopped, crashed, or crashed and given up on.
struct Ended {
  ServiceState final_state{};
  /// The run was a one-off task (ready once completed): a code it exited with is not a crash
  /// to those waiting for it.
  bool one_off = false;
  bool operator==(const Ended&) const = default;
};

}  // namespace phase

using ServicePhase = std::variant<phase::Idle, phase::Starting, phase::Running, phase::Ending, phase::Stopping,
                                  phase::WaitingToRestart, phase::Ended, phase::WaitingForDependencies>;

/// Timers a run arms.
enum class RunTimer {
  Grace,     // the stop's grace is over: SIGKILL what is left
  GiveUp,    // what outlives SIGKILL this long is not waited for
  Stable,    // a restarted run stayed up: its row of crashes is over
  Restart,   // a waiting restart is due
};

namespace event {

/// A dependency that ended without being ready before the start was asked.
struct Blocking {
  std::string by;
  std::string reason;
};
struct StartAsked {
  bool ignore_busy_port = false;
  Readiness readiness{};
  /// Its dependencies that are active but not ready yet, in the order they are listed.
  std::vector<Dependency> waiting_for{};
  std::optional<Blocking> blocked{};
};
struct Started {
  uint64_t run = 0;
  uint32_t pid = 0;
  std::string started_at{};
};
struct StartFailed {
  uint64_t run = 0;
  std::string reason{};
};
struct StopAsked {};
/// The process ended by itself and was reaped; `wait_status` is nothing when waiting failed.
/// `policy` is the service's restart policy as stored now.
struct Exited {
  uint64_t run = 0;
  std::optional<int> wait_status{};
  RestartPolicy policy = RestartPolicy::Never;
};
/// The process is reaped, the session ended as far as it was asked to, and the output read.
struct SessionEnded {
  uint64_t run = 0;
};
struct TimerDue {
  uint64_t run = 0;
  RunTimer timer = RunTimer::Grace;
  /// For a restart: the service's restart policy as stored now.
  RestartPolicy policy = RestartPolicy::Never;
};
struct PortsSeen {
  uint64_t run = 0;
  std::optional<std::vector<uint16_t>> ports{};
};
/// The service is no longer in the store.
struct ServiceRemoved {};
/// The run's own check (a log line, an HTTP answer) passed, or failed for good.
struct ReadinessSeen {
  uint64_t run = 0;
  bool ready = false;
};
struct DependencyReady {
  std::string id;
};
struct DependencyEnded {
  std::string id;
  Unready why{};
};
/// Watching the run failed: nothing more can be known of it.
struct WatchFailed {
  uint64_t run = 0;
};

}  // namespace event

using ServiceEvent = std::variant<event::StartAsked, event::Started, event::StartFailed, event::StopAsked, event::Exited,
                                  event::SessionEnded, event::TimerDue, event::PortsSeen, event::ServiceRemoved,
                                  event::WatchFailed, event::ReadinessSeen, event::DependencyReady,
                                  event::DependencyEnded>;

namespace effect {

/// Start a process for the service; its outcome comes back as Started or StartFailed.
struct Launch {
  uint64_t run = 0;
  uint32_t restarts = 0;
  bool ignore_busy_port = false;
  bool operator==(const Launch&) const = default;
};
/// Watch the started process: Exited once it ends by itself.
struct Watch {
  uint64_t run = 0;
  bool operator==(const Watch&) const = default;
};
/// Send the signal to every process of the run's session.
struct Signal {
  uint64_t run = 0;
  int signal = 0;
  bool operator==(const Signal&) const = default;
};
struct Arm {
  uint64_t run = 0;
  RunTimer timer = RunTimer::Grace;
  SteadyTime at{};
  bool operator==(const Arm&) const = default;
};
/// SessionEnded once the process is reaped and its output read, and with `whole_session` also
/// every other process of its session is gone.
struct AwaitEnd {
  uint64_t run = 0;
  bool whole_session = false;
  bool operator==(const AwaitEnd&) const = default;
};
/// Stop waiting for the session's other processes: only the process itself is waited for.
struct Abandon {
  uint64_t run = 0;
  bool operator==(const Abandon&) const = default;
};
/// A process nobody wants any more (a restart that started as the program ends): killed, and
/// nothing said.
struct Discard {
  uint64_t run = 0;
  bool operator==(const Discard&) const = default;
};

}  // namespace effect

using Effect = std::variant<effect::Launch, effect::Watch, effect::Signal, effect::Arm, effect::AwaitEnd,
                            effect::Abandon, effect::Discard>;

/// What a step needs besides the phase and the event.
struct StepContext {
  std::string_view service_id{};
  SteadyTime now{};
  WallTime wall{};
  RestartSchedule schedule{};
  std::chrono::milliseconds grace{5000};
  /// The program is on its way out: nothing starts again by itself.
  bool ending = false;
  /// A run number nobody has used, for a run this step may begin.
  uint64_t fresh_run = 0;
};

struct Step {
  ServicePhase next;
  /// The state to say as "service-status", if the step changes what is said.
  std::optional<ServiceState> say{};
  std::vector<Effect> effects{};
  /// A start asked while a run is under way.
  bool refused = false;
  /// What the services waiting for this one learn from the step.
  bool became_ready = false;
  std::optional<Unready> ended_unready{};
};

/// The one transition function: where a service's phase changes and what it says.
Step advance(const ServicePhase& phase, const ServiceEvent& event, const StepContext& ctx);

/// The run whose processes count as the service's live run (sampled, watched for ports).
const RunFacts* live_run(const ServicePhase& phase);
/// Any run (running, ending or stopping) that holds a process or its session.
const RunFacts* current_run(const ServicePhase& phase);
/// Ready: running and its check holds, or finished successfully as its check asks.
bool is_ready(const ServicePhase& phase);
/// Why a service that is not active ended without being ready, as far as its phase tells.
Unready unready_of(const ServicePhase& phase);
/// A stop that is being carried out.
bool stop_under_way(const ServicePhase& phase);
/// Neither idle nor ended.
bool is_active(const ServicePhase& phase);
/// The state `list_running` gives for the phase: running, stopping and waiting restarts.
std::optional<ServiceState> running_state(const ServicePhase& phase, const std::optional<ServiceState>& said);
/// The state a page that comes later is told: the current one of an active service, the last
/// final one of another that ran.
std::optional<ServiceState> known_state(const ServicePhase& phase, const std::optional<ServiceState>& said);

/// How a process that ended by itself ended, from its wait status (nothing: the wait failed).
ServiceState ended_by_itself(std::string_view service_id, const std::optional<int>& wait_status);

/// A short name of the phase, for test output.
std::string_view phase_name(const ServicePhase& phase);

}  // namespace corvel
