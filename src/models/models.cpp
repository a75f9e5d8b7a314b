#include "models/models.hpp"

#include <set>
#include <stdexcept>

namespace corvel {
namespace {

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void mismatch(const Json& v, std::string_view expected) {
  throw ReadError("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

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

uint64_t as_unsigned(const Json& v, uint64_t max, const char* type) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > max) throw ReadError("invalid value: integer `" + std::to_string(n) + "`, expected " + type);
    return n;
  }
  if (v.is_number_integer()) {
    throw ReadError("invalid value: integer `" + std::to_string(v.get<int64_t>()) + "`, expected " + type);
  }
  mismatch(v, type);
}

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

std::map<std::string, std::string> as_env(const Json& v) {
  if (!v.is_object()) mismatch(v, "a map");
  std::map<std::string, std::string> env;
  for (const auto& [k, value] : v.items()) env[k] = with_key(k.c_str(), [&] { return as_string(value); });
  return env;
}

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
  return s;
}

std::vector<Service> services_of(const Json& v) {
  if (!v.is_array()) mismatch(v, "a sequence");
  std::vector<Service> services;
  services.reserve(v.size());
  for (const auto& item : v) services.push_back(service_of(item));
  return services;
}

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
  d.warnings = with_key("warnings", [&] {
    const Json& w = required(o, "warnings");
    if (!w.is_array()) mismatch(w, "a sequence");
    std::vector<std::string> list;
    for (const auto& item : w) list.push_back(as_string(item));
    return list;
  });
  return d;
}

template <class T, class F>
Expected<T> guarded(F&& read) {
  try {
    return read();
  } catch (const ReadError& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string_view status_text(ServiceStatus status) {
  switch (status) {
    case ServiceStatus::Idle: return "idle";
    case ServiceStatus::Starting: return "starting";
    case ServiceStatus::Running: return "running";
    case ServiceStatus::Crashed: return "crashed";
    case ServiceStatus::Stopped: return "stopped";
  }
  return "idle";
}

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
    for (const auto& [k, v] : *s.env) env[k] = v;
    o["env"] = std::move(env);
  }
  o["enabled"] = s.enabled;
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

OrderedJson to_json(const ServiceState& s) {
  OrderedJson o = OrderedJson::object();
  o["serviceId"] = s.service_id;
  o["status"] = status_text(s.status);
  if (s.pid) o["pid"] = *s.pid;
  if (s.started_at) o["startedAt"] = *s.started_at;
  return o;
}

OrderedJson to_json(const LogPayload& l) {
  OrderedJson o = OrderedJson::object();
  o["serviceId"] = l.service_id;
  o["line"] = l.line;
  o["stream"] = l.stream;
  o["timestamp"] = l.timestamp;
  return o;
}

OrderedJson to_json(const PortInfo& p) {
  OrderedJson o = OrderedJson::object();
  o["port"] = p.port;
  o["pid"] = p.pid;
  o["command"] = p.command;
  o["address"] = p.address;
  return o;
}

std::string compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string indented(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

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
Expected<std::vector<Project>> read_projects(const Json& v) {
  return guarded<std::vector<Project>>([&] {
    if (!v.is_array()) mismatch(v, "a sequence");
    std::vector<Project> list;
    list.reserve(v.size());
    for (const auto& item : v) list.push_back(project_of(item));
    return list;
  });
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Expected<Json> parse_json_strict(std::string_view text) {
  struct DuplicateKey : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  std::vector<std::set<std::string>> open_objects;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey("duplicate field `" + parsed.get<std::string>() + "`");
        break;
      default: break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const DuplicateKey& e) {
    return fail(e.what());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace corvel
