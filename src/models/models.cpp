/*
 * Turns the core's records into JSON and JSON back into records. Reading goes through strict
 * helpers that throw ReadError on the first bad value; with_key adds the key's name as the
 * exception passes outwards, and guarded turns it into a failed Expected at the public readers.
 * Writing fills an OrderedJson key by key, so the order of the assignments is the order of the
 * output, and an empty optional gets no key. The words the writers use for enums must stay the
 * ones the readers accept, or a written record no longer reads back.
 */
#include "models/models.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvel {
namespace {

// Carries a rejected value's message up to guarded, which catches this type alone; other
// exceptions pass through the readers to the caller.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void mismatch(const Json& v, std::string_view expected) {
  throw ReadError("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

// Returns its own argument, so the reference lives only as long as the caller's value.
const Json& object_of(const Json& v, std::string_view record) {
  if (!v.is_object()) mismatch(v, "struct " + std::string(record));
  return v;
}

// A present, non-null member, or nullptr.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Unlike member, this hands back a null that is present. The type check that follows then refuses
// it, so `"id":null` is reported as an invalid type and not as a missing field.
const Json& required(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw ReadError(std::string("missing field `") + key + "`");
  return *it;
}

std::string as_string(const Json& v) {
  if (!v.is_string()) mismatch(v, "a string");
  return v.get<std::string>();
}

bool as_bool(const Json& v) {
  if (!v.is_boolean()) mismatch(v, "a boolean");
  return v.get<bool>();
}

// Reads a number from 0 to `max`, which is what lets callers narrow the result with a cast. For a
// port, 65535 is returned and 65536 is an invalid value.
uint64_t as_unsigned(const Json& v, uint64_t max, const char* type) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > max) throw ReadError("invalid value: integer `" + std::to_string(n) + "`, expected " + type);
    return n;
  }
  // The JSON library counts unsigned numbers as integers too, so this test must come second. A
  // parsed -1 ends here, while 80.5 or "80" falls through to the type mismatch.
  if (v.is_number_integer()) {
    throw ReadError("invalid value: integer `" + std::to_string(v.get<int64_t>()) + "`, expected " + type);
  }
  mismatch(v, type);
}

// Runs `read` and names `key` in the message of a failure, so nested calls build a path from the
// inside out. A message that already says this very key is missing is rethrown as it is. A ready
// check without its path gives "missing field `path`" from the inner call, and the outer one makes
// it "missing field `path` at key `readyWhen`".
template <class F>
auto with_key(const char* key, F&& read) {
  try {
    return read();
  } catch (const ReadError& e) {
    const std::string missing_self = std::string("missing field `") + key + "`";
    if (e.what() == missing_self) throw;
    throw ReadError(std::string(e.what()) + " at key `" + key + "`");
  }
}

// Each value is read under its own variable's name, so a number in `A` is reported at key `A` and
// then at key `env`. A null value is refused as well, since only strings pass.
std::map<std::string, std::string> as_env(const Json& v) {
  if (!v.is_object()) mismatch(v, "a map");
  std::map<std::string, std::string> env;
  for (const auto& [k, value] : v.items()) env[k] = with_key(k.c_str(), [&] { return as_string(value); });
  return env;
}

RestartPolicy as_restart_policy(const Json& v) {
  const std::string text = as_string(v);
  if (text == "never") return RestartPolicy::Never;
  if (text == "on-crash") return RestartPolicy::OnCrash;
  throw ReadError("unknown variant `" + text + "`, expected `never` or `on-crash`");
}

// Reads the items in order and stops at the first bad one, so a caller gets the whole list or none
// of it. The element type is whatever `read` returns; the call inside decltype is never run.
template <class Read>
auto sequence_of(const Json& v, Read read) {
  if (!v.is_array()) mismatch(v, "a sequence");
  std::vector<decltype(read(v))> list;
  list.reserve(v.size());
  for (const auto& item : v) list.push_back(read(item));
  return list;
}

std::vector<std::string> as_strings(const Json& v) {
  return sequence_of(v, [](const Json& item) { return as_string(item); });
}

// The kind decides which other key is looked at. Keys that belong to another kind are ignored and
// so are lost when the record is written again.
ReadyCheck ready_check_of(const Json& v) {
  const Json& o = object_of(v, "ReadyCheck");
  ReadyCheck check;
  const std::string kind = with_key("kind", [&] { return as_string(required(o, "kind")); });
  static const std::pair<const char*, ReadyCheck::Kind> kinds[] = {
      {"listening", ReadyCheck::Kind::Listening}, {"log-line", ReadyCheck::Kind::LogLine}, {"http", ReadyCheck::Kind::Http},
      {"started", ReadyCheck::Kind::Started},     {"completed", ReadyCheck::Kind::Completed}};
  const auto found = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return kind == k.first; });
  // This check runs outside with_key, so the message has to name `kind` itself. Keep its list of
  // words in step with the table above.
  if (found == std::end(kinds))
    throw ReadError("unknown variant `" + kind + "`, expected one of `listening`, `log-line`, `http`, `started`, `completed` at key `kind`");
  check.kind = found->second;
  switch (check.kind) {
    // The port stays empty when it is absent or null. The cast loses nothing because as_unsigned
    // has already refused values above 65535.
    case ReadyCheck::Kind::Listening:
      if (auto* m = member(o, "port"))
        check.port = static_cast<uint16_t>(with_key("port", [&] { return as_unsigned(*m, 65535, "u16"); }));
      break;
    case ReadyCheck::Kind::LogLine:
      check.pattern = with_key("pattern", [&] { return as_string(required(o, "pattern")); });
      break;
    case ReadyCheck::Kind::Http:
      check.path = with_key("path", [&] { return as_string(required(o, "path")); });
      break;
    // Started and Completed take no further settings.
    default:
      break;
  }
  return check;
}

// Keys are read in a fixed order, so a record with several faults reports the first in this order,
// whatever their order in the JSON. Keys read through member may be absent or null and then leave
// the field's default, which for `notify` is true. `enabled` is required, although the struct has
// a default for it.
Service service_of(const Json& v) {
  const Json& o = object_of(v, "Service");
  Service s;
  s.id = with_key("id", [&] { return as_string(required(o, "id")); });
  s.name = with_key("name", [&] { return as_string(required(o, "name")); });
  s.command = with_key("command", [&] { return as_string(required(o, "command")); });
  s.cwd = with_key("cwd", [&] { return as_string(required(o, "cwd")); });
  if (auto* m = member(o, "folderLabel")) s.folder_label = with_key("folderLabel", [&] { return as_string(*m); });
  if (auto* m = member(o, "port"))
    s.port = static_cast<uint16_t>(with_key("port", [&] { return as_unsigned(*m, 65535, "u16"); }));
  if (auto* m = member(o, "env")) s.env = with_key("env", [&] { return as_env(*m); });
  s.enabled = with_key("enabled", [&] { return as_bool(required(o, "enabled")); });
  if (auto* m = member(o, "restart")) s.restart = with_key("restart", [&] { return as_restart_policy(*m); });
  if (auto* m = member(o, "dependsOn")) s.depends_on = with_key("dependsOn", [&] { return as_strings(*m); });
  if (auto* m = member(o, "readyWhen")) s.ready_when = with_key("readyWhen", [&] { return ready_check_of(*m); });
  if (auto* m = member(o, "envFiles")) s.env_files = with_key("envFiles", [&] { return as_strings(*m); });
  if (auto* m = member(o, "notify")) s.notify = with_key("notify", [&] { return as_bool(*m); });
  return s;
}

std::vector<Service> services_of(const Json& v) { return sequence_of(v, service_of); }

// One unreadable service throws out of the list and so rejects the whole project, with the error
// marked "at key `services`".
Project project_of(const Json& v) {
  const Json& o = object_of(v, "Project");
  Project p;
  p.id = with_key("id", [&] { return as_string(required(o, "id")); });
  p.name = with_key("name", [&] { return as_string(required(o, "name")); });
  if (auto* m = member(o, "color")) p.color = with_key("color", [&] { return as_string(*m); });
  p.services = with_key("services", [&] { return services_of(required(o, "services")); });
  p.created_at = with_key("createdAt", [&] { return as_string(required(o, "createdAt")); });
  return p;
}

DetectionResult detection_of(const Json& v) {
  const Json& o = object_of(v, "DetectionResult");
  DetectionResult d;
  d.folder_label = with_key("folderLabel", [&] { return as_string(required(o, "folderLabel")); });
  d.services = with_key("services", [&] { return services_of(required(o, "services")); });
  d.warnings = with_key("warnings", [&] { return as_strings(required(o, "warnings")); });
  return d;
}

// T has to be named by the caller, since `read` returns the plain record and the return statement
// wraps it in an Expected.
template <class T, class F>
Expected<T> guarded(F&& read) {
  try {
    return read();
  } catch (const ReadError& e) {
    return fail(e.what());
  }
}

}  // namespace

// The switch has no default, so that a compiler can warn when a new status gets no text. The
// return after it serves only values outside the enum.
std::string_view status_text(ServiceStatus status) {
  switch (status) {
    case ServiceStatus::Idle: return "idle";
    case ServiceStatus::Starting: return "starting";
    case ServiceStatus::Running: return "running";
    case ServiceStatus::Stopping: return "stopping";
    case ServiceStatus::Crashed: return "crashed";
    case ServiceStatus::Stopped: return "stopped";
    case ServiceStatus::Waiting: return "waiting";
    case ServiceStatus::Blocked: return "blocked";
  }
  return "idle";
}

// These words must match the table in ready_check_of, which reads them back.
std::string_view ready_kind_text(ReadyCheck::Kind kind) {
  switch (kind) {
    case ReadyCheck::Kind::Listening: return "listening";
    case ReadyCheck::Kind::LogLine: return "log-line";
    case ReadyCheck::Kind::Http: return "http";
    case ReadyCheck::Kind::Started: return "started";
    case ReadyCheck::Kind::Completed: return "completed";
  }
  return "started";
}

// as_restart_policy accepts just these two words.
std::string_view restart_policy_text(RestartPolicy policy) {
  return policy == RestartPolicy::OnCrash ? "on-crash" : "never";
}

// A stored service that is read and written again should come out unchanged, so the key order here
// is part of the format. Optional fields are tested for presence, not for value: port 0 is
// written, an empty optional is not.
OrderedJson to_json(const Service& s) {
  OrderedJson o = OrderedJson::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["command"] = s.command;
  o["cwd"] = s.cwd;
  if (s.folder_label) o["folderLabel"] = *s.folder_label;
  if (s.port) o["port"] = *s.port;
  if (s.env) {
    OrderedJson env = OrderedJson::object();
    // The source is a sorted map, so variables come out by name: B and A are written as A, then B.
    for (const auto& [k, v] : *s.env) env[k] = v;
    o["env"] = std::move(env);
  }
  o["enabled"] = s.enabled;
  if (s.restart) o["restart"] = restart_policy_text(*s.restart);
  // An empty list is written as [] here, whereas an empty `envFiles` below is left out.
  if (s.depends_on) o["dependsOn"] = *s.depends_on;
  if (s.ready_when) {
    OrderedJson check = OrderedJson::object();
    check["kind"] = ready_kind_text(s.ready_when->kind);
    if (s.ready_when->port) check["port"] = *s.ready_when->port;
    if (s.ready_when->pattern) check["pattern"] = *s.ready_when->pattern;
    if (s.ready_when->path) check["path"] = *s.ready_when->path;
    o["readyWhen"] = std::move(check);
  }
  if (s.env_files && !s.env_files->empty()) o["envFiles"] = *s.env_files;
  // True is the reader's default, so only false needs a key.
  if (!s.notify) o["notify"] = false;
  return o;
}

OrderedJson to_json(const Project& p) {
  OrderedJson o = OrderedJson::object();
  o["id"] = p.id;
  o["name"] = p.name;
  if (p.color) o["color"] = *p.color;
  o["services"] = to_json(p.services);
  o["createdAt"] = p.created_at;
  return o;
}

OrderedJson to_json(const DetectionResult& d) {
  OrderedJson o = OrderedJson::object();
  o["folderLabel"] = d.folder_label;
  o["services"] = to_json(d.services);
  o["warnings"] = d.warnings;
  return o;
}

// Counters and codes are written whenever they are set, zero included: `restarts` of 0 appears in
// the output. `gaveUp` is a plain flag and appears only when true.
OrderedJson to_json(const ServiceState& s) {
  OrderedJson o = OrderedJson::object();
  o["serviceId"] = s.service_id;
  o["status"] = status_text(s.status);
  if (s.pid) o["pid"] = *s.pid;
  if (s.started_at) o["startedAt"] = *s.started_at;
  if (s.exit_code) o["exitCode"] = *s.exit_code;
  if (s.signal) o["signal"] = *s.signal;
  if (s.restart_at) o["restartAt"] = *s.restart_at;
  if (s.restarts) o["restarts"] = *s.restarts;
  if (s.restart_limit) o["restartLimit"] = *s.restart_limit;
  if (s.gave_up) o["gaveUp"] = true;
  if (s.ports) o["ports"] = *s.ports;
  if (s.ready_at) o["readyAt"] = *s.ready_at;
  if (s.unready_since) o["unreadySince"] = *s.unready_since;
  if (s.waiting_for) o["waitingFor"] = *s.waiting_for;
  if (s.blocked_by) o["blockedBy"] = *s.blocked_by;
  if (s.reason) o["reason"] = *s.reason;
  return o;
}

// append_compact writes this same record by hand, so a change to the keys or their order must be
// made in both.
OrderedJson to_json(const LogPayload& l) {
  OrderedJson o = OrderedJson::object();
  o["serviceId"] = l.service_id;
  o["line"] = l.line;
  o["stream"] = l.stream;
  o["timestamp"] = l.timestamp;
  return o;
}

// The processor share is scaled, rounded and scaled back: 12.34 becomes 123.4, then 123, then
// 12.3.
OrderedJson to_json(const UsageSample& u) {
  OrderedJson o = OrderedJson::object();
  o["serviceId"] = u.service_id;
  // One decimal is all the measurement holds; more digits would only be noise on the wire.
  o["cpuPercent"] = std::round(u.cpu_percent * 10.0) / 10.0;
  o["memoryBytes"] = u.memory_bytes;
  o["processes"] = u.processes;
  o["timestamp"] = u.timestamp;
  return o;
}

OrderedJson to_json(const PortInfo& p) {
  OrderedJson o = OrderedJson::object();
  o["port"] = p.port;
  o["pid"] = p.pid;
  o["command"] = p.command;
  o["address"] = p.address;
  if (p.service_id) o["serviceId"] = *p.service_id;
  if (p.project_id) o["projectId"] = *p.project_id;
  if (p.own) o["own"] = true;
  return o;
}

// Adds to the end of `out` without clearing it and builds no JSON tree on the way. The pieces here
// hold no quotes around the values, so append_json_string has to supply them along with the
// escaping. The result must equal to_compact of the same record.
void append_compact(std::string& out, const LogPayload& log) {
  out += "{\"serviceId\":";
  append_json_string(out, log.service_id);
  out += ",\"line\":";
  append_json_string(out, log.line);
  out += ",\"stream\":";
  append_json_string(out, log.stream);
  out += ",\"timestamp\":";
  append_json_string(out, log.timestamp);
  out += '}';
}

Expected<Service> read_service(const Json& v) { return guarded<Service>([&] { return service_of(v); }); }
Expected<Project> read_project(const Json& v) { return guarded<Project>([&] { return project_of(v); }); }
Expected<DetectionResult> read_detection(const Json& v) {
  return guarded<DetectionResult>([&] { return detection_of(v); });
}
// A single bad project fails the whole list. The items are read without with_key, so the message
// does not tell which project it was.
Expected<std::vector<Project>> read_projects(const Json& v) {
  return guarded<std::vector<Project>>([&] {
    if (!v.is_array()) mismatch(v, "a sequence");
    std::vector<Project> list;
    list.reserve(v.size());
    for (const auto& item : v) list.push_back(project_of(item));
    return list;
  });
}


}  // namespace corvel
