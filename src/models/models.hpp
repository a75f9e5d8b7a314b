#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"
#include "support/json.hpp"

namespace corvel {

enum class ServiceStatus { Idle, Starting, Running, Stopping, Crashed, Stopped, Waiting, Blocked };

/// What happens when a service's run crashes.
enum class RestartPolicy { Never, OnCrash };

/// When a service counts as ready for the services that start after it.
struct ReadyCheck {
  enum class Kind { Listening, LogLine, Http, Started, Completed };
  Kind kind = Kind::Started;
  /// Listening: the port, when not the service's own.
  std::optional<uint16_t> port{};
  /// LogLine: an ECMAScript regular expression an output line must match.
  std::optional<std::string> pattern{};
  /// Http: the path asked for on the service's own port.
  std::optional<std::string> path{};
  bool operator==(const ReadyCheck&) const = default;
};

struct Service {
  std::string id;
  std::string name;
  std::string command;
  std::string cwd;
  std::optional<std::string> folder_label;
  std::optional<uint16_t> port;
  std::optional<std::map<std::string, std::string>> env;
  bool enabled = true;
  /// Absent unless the user chose one, so a store written before it existed saves unchanged.
  std::optional<RestartPolicy> restart{};
  /// Services of the same project that must be ready before this one starts; absent unless set.
  std::optional<std::vector<std::string>> depends_on{};
  /// Absent: listening on its port when it has one, else as soon as it runs.
  std::optional<ReadyCheck> ready_when{};
  /// Env files loaded in order at every start (relative to `cwd`, or absolute); absent unless set.
  std::optional<std::vector<std::string>> env_files{};
  /// A desktop notification when a run crashes; stored only when turned off.
  bool notify = true;
  bool operator==(const Service&) const = default;
};

struct Project {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::vector<Service> services;
  std::string created_at;
  bool operator==(const Project&) const = default;
};

struct DetectionResult {
  std::string folder_label;
  std::vector<Service> services;
  std::vector<std::string> warnings;
  bool operator==(const DetectionResult&) const = default;
};

struct ServiceState {
  std::string service_id;
  ServiceStatus status = ServiceStatus::Idle;
  std::optional<uint32_t> pid{};
  std::optional<std::string> started_at{};
  /// How a run that ended by itself ended: its exit code, or the name of the signal that ended
  /// it ("SIGSEGV"). Neither for a run ended by a stop request.
  std::optional<int> exit_code{};
  std::optional<std::string> signal{};
  /// While a restart after a crash waits: when it is due.
  std::optional<std::string> restart_at{};
  /// Restarts made so far in the current row of crashes.
  std::optional<uint32_t> restarts{};
  /// How many restarts in a row the core makes: with `restart_at`, and once it gave up.
  std::optional<uint32_t> restart_limit{};
  /// The core stopped restarting a service that kept crashing.
  bool gave_up = false;
  /// The TCP ports the run's processes listen on, sorted; only while there is one.
  std::optional<std::vector<uint16_t>> ports{};
  /// Since when the run counts as ready (a service that finished successfully stays ready).
  std::optional<std::string> ready_at{};
  /// The run was ready and stopped being so while its processes live.
  std::optional<std::string> unready_since{};
  /// Waiting: the dependencies not ready yet, in the order they are listed.
  std::optional<std::vector<std::string>> waiting_for{};
  /// Blocked: the dependency that ended without being ready, and why it blocks.
  std::optional<std::string> blocked_by{};
  std::optional<std::string> reason{};
  bool operator==(const ServiceState&) const = default;
};

/// What one service's processes cost at one moment.
struct UsageSample {
  std::string service_id;
  double cpu_percent = 0;  // share of one core since the last sample, one decimal
  uint64_t memory_bytes = 0;
  uint32_t processes = 0;
  std::string timestamp;
  bool operator==(const UsageSample&) const = default;
};

struct LogPayload {
  std::string service_id;
  std::string line;
  std::string stream;
  std::string timestamp;
  bool operator==(const LogPayload&) const = default;
};

struct PortInfo {
  uint16_t port = 0;
  uint32_t pid = 0;
  std::string command;
  std::string address;
  /// The running service (and its project) whose session the process belongs to.
  std::optional<std::string> service_id{};
  std::optional<std::string> project_id{};
  /// The process is Corvel itself.
  bool own = false;
  bool operator==(const PortInfo&) const = default;
};

std::string_view status_text(ServiceStatus status);
std::string_view restart_policy_text(RestartPolicy policy);
std::string_view ready_kind_text(ReadyCheck::Kind kind);

OrderedJson to_json(const Service& s);
OrderedJson to_json(const Project& p);
OrderedJson to_json(const DetectionResult& d);
OrderedJson to_json(const ServiceState& s);
OrderedJson to_json(const LogPayload& l);
OrderedJson to_json(const UsageSample& u);
OrderedJson to_json(const PortInfo& p);

template <class T>
OrderedJson to_json(const std::vector<T>& items) {
  OrderedJson array = OrderedJson::array();
  for (const auto& item : items) array.push_back(to_json(item));
  return array;
}

template <class T>
std::string to_compact(const T& record) { return compact(to_json(record)); }

/// Fast compact writer for the hottest record (one per captured output line).
void append_compact(std::string& out, const LogPayload& log);

/// Readers: missing or null optional keys leave the field empty, extra keys are skipped, a
/// missing required key or a value of the wrong type rejects the whole record.
Expected<Service> read_service(const Json& value);
Expected<Project> read_project(const Json& value);
Expected<DetectionResult> read_detection(const Json& value);
Expected<std::vector<Project>> read_projects(const Json& value);

}  // namespace corvel
