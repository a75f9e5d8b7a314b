// The verbs of the command line: each one connects to the running program of this store and
// speaks to it as the page does, through the same commands.
#include "cli/command_line.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/connection.hpp"
#include "cli/names.hpp"
#include "cli/output.hpp"
#include "state/core_settings.hpp"
#include "support/escape_sequences.hpp"
#include "support/instance_lock.hpp"
#include "support/os_error.hpp"
#include "support/runtime_folder.hpp"

namespace corvel::cli {
namespace {

// Parses a verb with its options, finds the store's command socket and carries the verb out over
// it, ending in an exit code. run_verb goes through parse, connect and Verbs::run in that order,
// so a usage mistake is told before a connection is tried. The verbs that take names resolve them
// against a World snapshot into ServiceRefs that point into that snapshot, then send calls or
// follow events. stop and wait ask for events before they take the snapshot, and logs -f before it
// reads the log, so that a change in between is not lost. A failure that ends a verb early is
// thrown as Stop and turned into text and code in one place.
constexpr int kDone = 0, kFailed = 1, kBadUsage = 2, kNotRunning = 3, kTimedOut = 124;
constexpr std::string_view kNotRunningText = "Corvel is not running. Start it with `corvel` or `corvel --serve`.";
// A new verb needs an entry here, with the array's size raised, and a branch in Verbs::run. If it
// takes no names, the takes_names test in parse must know it too, or it is refused without a NAME.
constexpr std::array<std::string_view, 8> kVerbs = {"ls", "start", "stop", "restart", "logs", "wait", "ports", "names"};

/// A verb's failure: what to say on standard error and the exit code.
struct Stop {
  // Thrown by the helpers and verbs of Verbs and caught in Verbs::run, so a verb can give up from
  // inside nested calls without passing a code back through each of them.
  int code;
  std::string text;
};

struct Args {
  std::string verb;
  bool json = false;
  bool follow = false;
  // Only logs can change this; 0 is allowed and means no earlier lines at all.
  size_t lines = 100;
  // Empty means wait has no deadline, which is not the same as 0: that one runs out at once.
  std::optional<double> timeout;
  std::vector<std::string> names;
};

// Takes the text only if all of it is digits: from_chars stops at the first other character, so
// "12x" leaves end short of the text's end and is refused. A minus sign, a plus sign, an empty
// text and a number too large for size_t give nothing as well.
std::optional<size_t> whole_number(std::string_view text) {
  size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// std::stod throws on text that is no number or is out of range, hence the catch. It also accepts
// a number followed by something else and words such as "inf" and "nan", so the used length and
// isfinite are checked: "2.5" gives 2.5, while "5s" uses one of two characters and is refused.
std::optional<double> seconds(std::string_view text) {
  try {
    size_t used = 0;
    const double value = std::stod(std::string(text), &used);
    if (used != text.size() || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// Expects the verb itself in argv[0], not the program's name, and reads the options from argv[1]
// on. Options and names may be mixed in any order, and the first mistake ends the parse with its
// text.
Expected<Args> parse(int argc, char** argv) {
  Args args;
  args.verb = argv[0];
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The option's value: after "=" or as the next argument.
    const auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return arg.substr(name.size() + 1);
      // Moves the outer loop's index on, so the value is not read again as a name. With the option
      // as the last argument there is no value, and the caller reports it.
      if (arg == name && i + 1 < argc) return std::string_view(argv[++i]);
      return std::nullopt;
    };
    // Asks for the whole word or the word followed by "=", so that "--linesx" falls through to the
    // unknown options. Unlike value_of it consumes nothing and can be used in a condition.
    const auto is_option = [&](std::string_view name) {
      return arg == name || (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=');
    };
    // A single "-" counts as a name, and so does everything after "--", which lets a name begin
    // with a dash.
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      args.names.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--json") {
      args.json = true;
    } else if (args.verb == "logs" && (arg == "-f" || arg == "--follow")) {
      args.follow = true;
    } else if (args.verb == "logs" && (arg.starts_with("-n") || is_option("--lines"))) {
      // -n N, -nN, --lines N or --lines=N.
      const std::optional<std::string_view> text =
          arg == "-n" ? value_of("-n") : arg.starts_with("-n") ? arg.substr(2) : value_of("--lines");
      const auto n = text ? whole_number(*text) : std::nullopt;
      if (!n) return fail("-n needs a number of lines");
      args.lines = *n;
    } else if (args.verb == "wait" && is_option("--timeout")) {
      const auto text = value_of("--timeout");
      const auto s = text ? seconds(*text) : std::nullopt;
      if (!s) return fail("--timeout needs a number of seconds");
      args.timeout = *s;
    } else {
      return fail("unknown option for " + args.verb + ": " + std::string(arg));
    }
  }
  const bool takes_names = args.verb != "ls" && args.verb != "ports" && args.verb != "names";
  if (!takes_names && !args.names.empty()) return fail(args.verb + " takes no names");
  if (takes_names && args.names.empty()) return fail(args.verb + " needs a NAME");
  if (args.verb == "logs" && args.names.size() > 1) return fail("logs takes one NAME");
  return args;
}

/// Colour where a person reads the output and has not asked for none.
bool colour_on(int fd) {
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as not set. The terminal test is made for the descriptor given, so
  // output sent to a pipe or a file stays plain.
  return ::isatty(fd) == 1 && (no_colour == nullptr || *no_colour == '\0');
}

/// The running program of this store, or why there is none.
Expected<Connection> connect(std::string& why) {
  const StartEnvironment environment = read_start_environment();
  const auto store = store_dir(environment);
  if (!store) {
    why = store.error();
    return fail(why);
  }
  const auto folder = runtime_folder(environment.value("XDG_RUNTIME_DIR"), environment.value("TMPDIR").value_or("/tmp"),
                                     ::getuid());
  // A folder someone else made or may enter could hold anybody's socket: no talking to it.
  if (auto checked = check_private_folder(folder); !checked) {
    struct stat st {};
    // The folder check has already failed here, and this only picks the message. A folder that
    // does not exist means that no program has made it, so "not running" is the useful answer; for
    // another cause the check's own reason is told.
    why = ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT ? std::string(kNotRunningText) : checked.error();
    return fail(why);
  }
  // The socket's name is derived from the store's key, so programs serving different stores are
  // told apart within one folder.
  auto connection = Connection::open(command_socket_path(folder, store_key(*store)));
  if (!connection) why = std::string(kNotRunningText);
  return connection;
}

/// What most verbs start from: the projects and the run state of every service that has one.
struct World {
  // Kept beside the parsed form so that ls --json can pass on the core's own fields, including
  // those read_projects does not keep.
  Json raw_projects;
  // ServiceRefs hold pointers to these projects and their services, so the vector must not be
  // changed or replaced while such refs are in use. The states can be updated freely, as wait
  // does.
  std::vector<Project> projects;
  std::map<std::string, Json> states;

  // Null means the core told no state for this service; status_of then reads it as "idle".
  const Json* state_of(const std::string& id) const {
    const auto it = states.find(id);
    return it == states.end() ? nullptr : &it->second;
  }
};

/// The value of an answer, or the core's refusal as a verb failure.
Expected<Json> value_of(Expected<Expected<Json>> answer) {
  if (!answer) return fail(answer.error());
  if (!answer.value()) return fail(answer.value().error());
  return std::move(answer.value()).value();
}

class Verbs {
 public:
  Verbs(Connection connection, Args args) : connection_(std::move(connection)), args_(std::move(args)) {}

  // The one place where Stop is caught. Standard output is flushed before the message is written,
  // because it is buffered and the lines printed so far would otherwise show up after the error.
  int run() {
    try {
      const std::string& verb = args_.verb;
      if (verb == "ls") return ls();
      if (verb == "ports") return ports();
      if (verb == "names") return names();
      if (verb == "start") return start(true);
      if (verb == "stop") return stop(true);
      if (verb == "restart") return restart();
      if (verb == "logs") return logs();
      if (verb == "wait") return wait();
      return kBadUsage;
    } catch (const Stop& stop) {
      std::fflush(stdout);
      std::cerr << stop.text << '\n';
      return stop.code;
    }
  }

 private:
  // ---- shared -------------------------------------------------------------------------------

  static Json must(const Expected<Json>& answer) {
    if (!answer) throw Stop{kFailed, answer.error()};
    return answer.value();
  }
  static Json must(const Expected<Expected<Json>>& answer) {
    if (!answer) throw Stop{kFailed, answer.error()};
    return must(answer.value());
  }

  void must_listen(const std::vector<std::string>& events) {
    if (auto listened = connection_.listen(events); !listened) throw Stop{kFailed, listened.error()};
  }

  World world() {
    // Both lists are asked for together, and the answers are read by position: index 0 belongs to
    // the projects, index 1 to the states.
    auto answers = connection_.call_all({{"list_projects", Json::object()}, {"list_service_states", Json::object()}});
    if (!answers) throw Stop{kFailed, answers.error()};
    World w;
    w.raw_projects = must(answers.value()[0]);
    auto projects = read_projects(w.raw_projects);
    if (!projects) throw Stop{kFailed, projects.error()};
    w.projects = std::move(projects).value();
    for (auto& state : must(answers.value()[1])) w.states[state.value("serviceId", "")] = state;
    return w;
  }

  /// Every service the names mean, each once, in the order named; `whole`, when given, gets the
  /// projects named as such.
  std::vector<ServiceRef> named_services(const World& w, bool projects, std::set<const Project*>* whole = nullptr) {
    std::vector<ServiceRef> out;
    std::set<const Service*> seen;
    for (const auto& name : args_.names) {
      auto named = resolve_name(w.projects, name, projects);
      if (!named) throw Stop{kBadUsage, named.error()};
      if (whole && named->project) whole->insert(named->project);
      for (const auto& ref : named->services)
        if (seen.insert(ref.service).second) out.push_back(ref);
    }
    return out;
  }

  static std::string status_of(const Json* state) { return state ? state->value("status", "idle") : "idle"; }

  // True while something is still going on or due to happen. A crashed service counts only when it
  // has a restartAt, because it will come back by itself. Reading state there is sound: a null
  // state has the status "idle" and never reaches that test.
  static bool active(const Json* state) {
    const std::string s = status_of(state);
    return s == "running" || s == "starting" || s == "stopping" || s == "waiting" ||
           (s == "crashed" && state->contains("restartAt"));
  }

  // The counterpart of active for a state that an event brought. A crash with a restart pending is
  // not final, so stop keeps waiting through it. An absent status is not final either, as the
  // default here is empty and not "idle".
  static bool final_state(const Json& state) {
    const std::string s = state.value("status", "");
    return s == "stopped" || s == "blocked" || s == "idle" || (s == "crashed" && !state.contains("restartAt"));
  }

  void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
  void print_json(const Json& value) { print(value.dump() + "\n"); }

  /// Every service-status event of a batch, by service.
  template <class F>
  static void each_status(const Json& batch, F&& f) {
    for (const auto& item : batch)
      if (item.value("event", "") == "service-status" && item.contains("payload")) f(item["payload"]);
  }

  // ---- ls, ports, names -------------------------------------------------------------------------

  int ls() {
    World w = world();
    std::vector<std::pair<std::string, Json>> usage_calls;
    std::vector<std::string> sampled;
    for (const auto& [id, state] : w.states) {
      const std::string s = status_of(&state);
      // Usage is asked only for services in these two states, the same ones whose usage the table
      // shows.
      if (s == "running" || s == "stopping") {
        usage_calls.emplace_back("get_service_usage", Json{{"serviceId", id}});
        sampled.push_back(id);
      }
    }
    std::map<std::string, Json> usage;
    if (!usage_calls.empty()) {
      auto answers = connection_.call_all(usage_calls);
      if (!answers) throw Stop{kFailed, answers.error()};
      // sampled and usage_calls were filled in step, so answer i belongs to sampled[i]. A service
      // whose answer is a refusal or an empty list just gets no entry, and the table shows "-" for
      // it; one missing sample does not fail the whole listing.
      for (size_t i = 0; i < sampled.size(); ++i) {
        auto& answer = answers.value()[i];
        if (answer && answer.value().is_array() && !answer.value().empty()) usage[sampled[i]] = answer.value().back();
      }
    }
    if (args_.json) {
      Json projects = w.raw_projects;
      for (auto& project : projects)
        for (auto& service : project["services"]) {
          const std::string id = service.value("id", "");
          const Json* state = w.state_of(id);
          // Both keys are set for each service, with null where there is nothing to tell, so a
          // reader of the JSON need not test whether they exist.
          service["state"] = state ? *state : Json();
          service["usage"] = usage.contains(id) ? usage[id] : Json();
        }
      print_json(Json{{"projects", projects}});
      return kDone;
    }
    const bool colour = colour_on(STDOUT_FILENO);
    if (w.projects.empty()) {
      print("No projects yet: drop a project folder on Corvel's window or page.\n");
      return kDone;
    }
    const auto now = std::chrono::system_clock::now();
    std::vector<std::vector<Cell>> rows;
    for (const auto& project : w.projects)
      for (const auto& service : project.services) {
        const Json* state = w.state_of(service.id);
        const std::string status = status_of(state);
        // Also guards the uses of state below: without a state the status is "idle", so runs being
        // true means the pointer is not null.
        const bool runs = status == "running" || status == "stopping";
        std::string_view sgr = colour::kDim;
        if (status == "running") sgr = colour::kGreen;
        if (status == "starting" || status == "stopping" || status == "waiting") sgr = colour::kYellow;
        if (status == "crashed" || status == "blocked") sgr = colour::kRed;
        std::string pid = "-", ports = "-", cpu = "-", mem = "-", uptime = "-";
        if (state && state->contains("pid")) pid = std::to_string(state->value("pid", 0u));
        if (runs && state->contains("ports")) {
          ports.clear();
          // The comma goes before each port but the first, so 3000 and 3001 give "3000,3001". The
          // "-" had to be cleared first, or it would count as a first entry.
          for (const auto& port : (*state)["ports"]) ports += (ports.empty() ? "" : ",") + std::to_string(port.get<int>());
        }
        if (const auto it = usage.find(service.id); runs && it != usage.end()) {
          cpu = format_cpu(it->second.value("cpuPercent", 0.0));
          mem = format_memory(it->second.value("memoryBytes", uint64_t{0}));
        }
        if (runs && state->contains("startedAt"))
          if (const auto since = parse_time_stamp(state->value("startedAt", "")))
            uptime = format_uptime(std::chrono::duration_cast<std::chrono::seconds>(now - *since));
        rows.push_back({Cell{project.name}, Cell{service.name}, Cell{status, sgr}, Cell{pid}, Cell{ports}, Cell{cpu},
                        Cell{mem}, Cell{uptime}});
      }
    print(render_table({"PROJECT", "SERVICE", "STATUS", "PID", "PORTS", "CPU", "MEM", "UPTIME"}, rows, colour));
    return kDone;
  }

  int ports() {
    World w = world();
    Json rows = must(connection_.call("list_listening_ports"));
    if (args_.json) {
      print_json(rows);
      return kDone;
    }
    std::map<std::string, std::string> label;
    for (const auto& project : w.projects)
      for (const auto& service : project.services) label[service.id] = project.name + "/" + service.name;
    std::vector<std::vector<Cell>> table;
    for (const auto& row : rows) {
      std::string owner = "-";
      if (row.value("own", false)) owner = "Corvel";
      // Comes after the test for the program's own ports, so a known service's label wins over
      // "Corvel". A port with neither keeps "-".
      if (const auto it = label.find(row.value("serviceId", "")); it != label.end()) owner = it->second;
      table.push_back({Cell{std::to_string(row.value("port", 0))}, Cell{std::to_string(row.value("pid", 0u))},
                       Cell{row.value("command", "")}, Cell{row.value("address", "")}, Cell{owner}});
    }
    print(render_table({"PORT", "PID", "COMMAND", "ADDRESS", "SERVICE"}, table, colour_on(STDOUT_FILENO)));
    return kDone;
  }

  int names() {
    World w = world();
    for (const auto& name : every_name(w.projects)) print(name + "\n");
    return kDone;
  }

  // ---- start, stop, restart -----------------------------------------------------------------------

  int start(bool fresh_world) {
    if (fresh_world) world_ = world();
    const std::vector<ServiceRef> services = named_services(world_, true);
    bool failed = false;
    Json results = Json::array();
    std::map<std::string, std::string> names_by_id;
    for (const auto& project : world_.projects)
      for (const auto& service : project.services) names_by_id[service.id] = service.name;
    for (const auto& ref : services) {
      const Json* state = world_.state_of(ref.service->id);
      const std::string status = status_of(state);
      Json result{{"service", ref.label()}, {"serviceId", ref.service->id}};
      // Running, starting and waiting services are left as they are and still count as success. A
      // crashed one with a restart pending and one that is stopping are active too, but for them
      // the start is asked for.
      if (active(state) && status != "crashed" && status != "stopping") {
        if (!args_.json) print(ref.label() + " is already " + status + "\n");
        result["state"] = *state;
        results.push_back(result);
        continue;
      }
      auto started = value_of(connection_.call("start_service", Json{{"serviceId", ref.service->id}}));
      if (!started) {
        failed = true;
        // Keeps the lines of services already started ahead of this message, as standard error is
        // not held back by the buffer.
        std::fflush(stdout);
        // The core's text names no service: with several started, say which one it is about.
        if (!args_.json) std::cerr << (services.size() > 1 ? ref.label() + ": " : "") << started.error() << '\n';
        result["error"] = started.error();
        results.push_back(result);
        continue;
      }
      // The service's state as the core tells it now: running, or waiting for its dependencies.
      Json now;
      for (const auto& s : must(connection_.call("list_running")))
        if (s.value("serviceId", "") == ref.service->id) now = s;
      result["state"] = now;
      if (!args_.json) {
        // The core answers with a number, the pid, when the process was started at once. Another
        // kind of answer is told as waiting for dependencies, with the ids in waitingFor turned
        // into service names; an id that is not in the snapshot is shown as it is.
        if (started.value().is_number()) {
          print(ref.label() + " running (pid " + std::to_string(started.value().get<uint64_t>()) + ")\n");
        } else {
          std::string waiting;
          if (now.contains("waitingFor"))
            for (const auto& id : now["waitingFor"]) {
              const auto it = names_by_id.find(id.get<std::string>());
              waiting += (waiting.empty() ? "" : ", ") + (it == names_by_id.end() ? id.get<std::string>() : it->second);
            }
          print(ref.label() + " waiting for " + (waiting.empty() ? "its dependencies" : waiting) + "\n");
        }
      }
      results.push_back(result);
      std::fflush(stdout);
    }
    if (args_.json) print_json(results);
    return failed ? kFailed : kDone;
  }

  int stop(bool print_result) {
    // Must come before the snapshot: a service that ended between the two would otherwise be seen
    // as active while its final event had never been asked for.
    must_listen({"service-status"});
    world_ = world();
    std::set<const Project*> whole_projects;
    const std::vector<ServiceRef> services = named_services(world_, true, &whole_projects);
    std::vector<std::pair<std::string, Json>> calls;
    // The values point at elements of services, which must not change from here on.
    std::map<std::string, const ServiceRef*> waiting_for;  // by id: services still to end
    for (const auto& ref : services) {
      if (!active(world_.state_of(ref.service->id))) continue;
      waiting_for[ref.service->id] = &ref;
      // A whole project goes down in the order of its dependencies, as the page's Stop all does.
      if (!whole_projects.contains(ref.project)) calls.emplace_back("stop_service", Json{{"serviceId", ref.service->id}});
    }
    for (const Project* project : whole_projects) calls.emplace_back("stop_project", Json{{"projectId", project->id}});
    Json results = Json::array();
    std::map<std::string, Json> ended;
    // Only final states of awaited services are recorded, so ended never holds an id that
    // waiting_for lacks. That is what lets the loop below compare just the two sizes.
    const auto take = [&](const Json& batch) {
      each_status(batch, [&](const Json& state) {
        const std::string id = state.value("serviceId", "");
        if (waiting_for.contains(id) && final_state(state)) ended[id] = state;
      });
    };
    auto answers = connection_.call_all(calls);
    if (!answers) throw Stop{kFailed, answers.error()};
    bool failed = false;
    for (auto& answer : answers.value())
      if (!answer) {
        failed = true;
        std::cerr << answer.error() << '\n';
      }
    while (ended.size() < waiting_for.size()) {
      // The deadline of one second is not a limit on the stop. It only makes the wait return
      // without a batch when nothing is heard, so that the list of running services can be looked
      // at.
      auto batch = connection_.next_batch(Connection::Clock::now() + std::chrono::seconds(1));
      if (!batch) throw Stop{kFailed, batch.error()};
      if (batch.value()) {
        take(*batch.value());
        continue;
      }
      // Nothing heard for a while: a service may have ended before its stop was asked.
      const Json running = must(connection_.call("list_running"));
      for (const auto& [id, ref] : waiting_for) {
        const bool still = std::any_of(running.begin(), running.end(),
                                       [&](const Json& s) { return s.value("serviceId", "") == id; });
        // A service missing from the running list has ended although its event was not seen. A
        // minimal state is made up for it, so that the report below treats it like the others.
        if (!still && !ended.contains(id)) ended[id] = Json{{"serviceId", id}, {"status", "stopped"}};
      }
    }
    for (const auto& ref : services) {
      const auto it = ended.find(ref.service->id);
      // A service that was not active at the start has no entry in ended. It is reported as not
      // running and does not make the verb fail.
      const std::string how = it == ended.end() ? "is not running" : how_it_ended(it->second);
      if (print_result && !args_.json) print(ref.label() + " " + (how == "stopped" ? "stopped" : how) + "\n");
      results.push_back(Json{{"service", ref.label()}, {"serviceId", ref.service->id},
                             {"state", it == ended.end() ? Json() : it->second}});
    }
    if (print_result && args_.json) print_json(results);
    std::fflush(stdout);
    return failed ? kFailed : kDone;
  }

  int restart() {
    const bool json = args_.json;
    // The stop says nothing in JSON: the restart's document is the start's.
    if (const int stopped = stop(!json); stopped != kDone) return stopped;
    // The snapshot taken by stop dates from before the services ended. With it, start would take
    // them for running and leave them down.
    world_ = world();
    return start(false);
  }

  // ---- logs -----------------------------------------------------------------------------------

  void print_line(const Json& line) {
    if (args_.json) {
      print(line.dump() + "\n");
      return;
    }
    const std::string stream = line.value("stream", "out");
    std::string text = line.value("line", "");
    // Services may write their own colour codes. They pass through when colour is on and are taken
    // out otherwise, so that piped output stays plain text. JSON lines have returned above and
    // keep the text as received.
    if (!colour_) text = without_escape_sequences(text);
    if (stream == "run") {
      // Lines of the "run" stream carry a fixed prefix that is swapped for a dash rule: "run
      // ended: exit 1" becomes "— exit 1 —". An unknown text is framed whole, so nothing is
      // dropped.
      constexpr std::string_view started = "run started", ended = "run ended: ", refused = "run not started: ";
      if (text.starts_with(started)) text = "— run started —";
      else if (text.starts_with(ended)) text = "— " + text.substr(ended.size()) + " —";
      else if (text.starts_with(refused)) text = "— not started: " + text.substr(refused.size()) + " —";
      else text = "— " + text + " —";
      text = paint(text, colour::kDim, colour_);
    } else if (stream == "notice") {
      text = paint(text, colour::kDim, colour_);
    } else if (stream == "stderr") {
      text = paint(text, colour::kRed, colour_);
    }
    text += '\n';
    print(text);
  }

  // Prints the earlier lines and, with -f, goes on with live ones until the service's run ends. As
  // JSON it gives one array without -f, but one object per line with it, since a stream without an
  // end cannot be closed as an array.
  int logs() {
    const World w = world();
    auto named = resolve_name(w.projects, args_.names.front(), false);
    if (!named) {
      // A project's name is not wrong, only too wide for one log.
      if (auto as_project = resolve_name(w.projects, args_.names.front(), true); as_project && as_project->project) {
        std::string which;
        for (const auto& ref : as_project->services) which += (which.empty() ? "" : ", ") + ref.label();
        throw Stop{kBadUsage, args_.names.front() + " is a project: name one of its services (" + which + ")"};
      }
      throw Stop{kBadUsage, named.error()};
    }
    const ServiceRef ref = named->services.front();
    const std::string& id = ref.service->id;
    colour_ = colour_on(STDOUT_FILENO);
    // Asked for before the history is read, so that no line falls between the two. The price is
    // that some lines arrive twice, and last_stamp and at_last below sort those out.
    if (args_.follow) must_listen({"service-log", "service-status"});
    // The file keeps earlier runs too; without one, the lines the program holds.
    Json lines = Json::array();
    if (args_.lines > 0) {
      // The limit is capped, so -n 9000 asks for 5000 lines.
      const Json history = must(connection_.call(
          "get_log_history", Json{{"serviceId", id}, {"limit", std::min<size_t>(args_.lines, 5000)}}));
      lines = history.value("lines", Json::array());
      if (lines.empty()) {
        lines = must(connection_.call("get_recent_logs", Json{{"serviceId", id}}));
        // This call takes no limit, so the surplus is cut from the front: with 300 lines held and
        // -n 100 the oldest 200 go.
        if (lines.size() > args_.lines) lines.erase(lines.begin(), lines.end() - static_cast<long>(args_.lines));
      }
    }
    if (args_.json && !args_.follow) {
      print_json(lines);
      return kDone;
    }
    for (const auto& line : lines) print_line(line);
    std::fflush(stdout);
    if (!args_.follow) return kDone;
    // Remembers the run already under way, so that another "running" event of the same run is not
    // announced as a new one.
    if (const Json* state = w.state_of(id)) run_started_ = state->value("startedAt", "");
    // Lines written to the file after the events were asked for come live too: those at or
    // before the last line shown were shown.
    std::string last_stamp;
    // A multiset because equal lines can share a stamp, and each copy shown may hide just one live
    // copy. With "ok" shown twice at the last stamp, three live "ok" at that stamp use up both
    // entries and the third is printed.
    std::multiset<std::pair<std::string, std::string>> at_last;
    if (!lines.empty()) {
      last_stamp = lines.back().value("timestamp", "");
      for (const auto& line : lines)
        if (line.value("timestamp", "") == last_stamp) at_last.emplace(line.value("stream", ""), line.value("line", ""));
    }
    for (;;) {
      auto batch = connection_.next_batch();
      if (!batch) throw Stop{kFailed, batch.error()};
      for (const auto& item : *batch.value()) {
        if (item.contains("log")) {
          const Json& group = item["log"];
          if (group.value("serviceId", "") != id) continue;
          if (const uint64_t skipped = group.value("skipped", uint64_t{0}); skipped > 0) {
            if (args_.json) print_json(Json{{"skipped", skipped}});
            else print(paint(skipped_text(skipped), colour::kDim, colour_) + "\n");
          }
          const std::string stamp = group.value("timestamp", ""), stream = group.value("stream", "");
          // Stamps are compared as text, which is right only as long as they share one format in
          // which text order is time order. With no earlier lines last_stamp is empty and nothing
          // is held back.
          if (!last_stamp.empty() && stamp < last_stamp) continue;
          for (const auto& text : group["lines"]) {
            if (stamp == last_stamp) {
              const auto seen = at_last.find({stream, text.get<std::string>()});
              if (seen != at_last.end()) {
                // Erases by iterator, which removes this one entry; erasing by value would drop
                // all equal ones and let a repeated line through.
                at_last.erase(seen);
                continue;
              }
            }
            print_line(Json{{"serviceId", id}, {"line", text}, {"stream", stream}, {"timestamp", stamp}});
          }
        } else if (item.value("event", "") == "service-status" && item["payload"].value("serviceId", "") == id) {
          const Json& state = item["payload"];
          // The live lines carry no run lines: a new run is told by its first "running".
          if (state.value("status", "") == "running") {
            const std::string started = state.value("startedAt", "");
            // startedAt identifies the run, so further events with status "running" within it
            // print nothing.
            if (started != run_started_) {
              run_started_ = started;
              print_line(Json{{"serviceId", id}, {"line", "run started"}, {"stream", "run"}, {"timestamp", started}});
            }
            continue;
          }
          // A crash ends the following even when a restart is pending, which final_state alone
          // would not do. Passing states such as "starting" or "stopping" are skipped. However the
          // run ended, the verb itself returns success.
          if (!final_state(state) && !(state.value("status", "") == "crashed")) continue;
          const std::string how = how_it_ended(state);
          if (args_.json) print_json(Json{{"ended", how}, {"state", state}});
          else print(paint("— " + how + " —", colour::kDim, colour_) + "\n");
          std::fflush(stdout);
          return kDone;
        }
      }
      std::fflush(stdout);
    }
  }

  // ---- wait -----------------------------------------------------------------------------------

  /// Ready by its own rule: the core's word where it has one, else running (and listening on its
  /// port, the rule the core goes by for a service with one).
  static bool ready(const ServiceRef& ref, const Json* state) {
    if (!state) return false;
    // Tested first, so the core's word settles it whatever the rules below would say.
    if (state->contains("readyAt")) return true;
    const Service& s = *ref.service;
    bool depended_on = false;
    for (const auto& other : ref.project->services)
      if (other.depends_on && std::find(other.depends_on->begin(), other.depends_on->end(), s.id) != other.depends_on->end())
        depended_on = true;
    // The core says readiness itself for these.
    if (s.ready_when || s.depends_on || depended_on) return false;
    if (state->value("status", "") != "running") return false;
    if (!s.port) return true;
    const Json ports = state->value("ports", Json::array());
    // The service's own port must be among those it listens on: with port 3000, a list of 3001
    // alone is not enough, while 3000 and 3001 together are. A running service without a port has
    // returned true above.
    return std::any_of(ports.begin(), ports.end(), [&](const Json& p) { return p.get<int>() == *s.port; });
  }

  // Judges all named services anew on each round and succeeds only when every one is ready in the
  // same round. Between rounds it sleeps in next_batch, and status events update the snapshot's
  // states, leaving alone the projects that the refs point into.
  int wait() {
    must_listen({"service-status"});
    World w = world();
    const std::vector<ServiceRef> services = named_services(w, true);
    // Computed once as a point in time, so events that keep arriving do not extend it.
    std::optional<Connection::Clock::time_point> deadline;
    if (args_.timeout)
      deadline = Connection::Clock::now() +
                 std::chrono::duration_cast<Connection::Clock::duration>(std::chrono::duration<double>(*args_.timeout));
    std::set<std::string> said_ready;
    for (;;) {
      bool all_ready = true;
      for (const auto& ref : services) {
        const Json* state = w.state_of(ref.service->id);
        if (ready(ref, state)) {
          // The insert stands first so that it also happens with --json; the timeout message below
          // relies on the set to leave out services that became ready.
          if (said_ready.insert(ref.service->id).second && !args_.json) print(ref.label() + " ready\n");
          continue;
        }
        all_ready = false;
        // A service that is neither ready nor active will not get there by itself, so the verb
        // fails now and does not use up the timeout. One that crashed with a restart pending is
        // still active and is waited for.
        if (!active(state)) {
          const std::string why = state ? how_it_ended(*state) : "is not running";
          if (args_.json) print_json(Json{{"ready", false}, {"service", ref.label()}, {"state", state ? *state : Json()}});
          std::fflush(stdout);
          throw Stop{kFailed, ref.label() + (state ? " " + (why == "stopped" ? "was stopped" : why) : " " + why)};
        }
      }
      std::fflush(stdout);
      if (all_ready) {
        if (args_.json) {
          Json states = Json::array();
          // The pointer cannot be null here: ready is false for a service without a state, and all
          // of them were ready.
          for (const auto& ref : services) states.push_back(*w.state_of(ref.service->id));
          print_json(Json{{"ready", true}, {"states", states}});
        }
        return kDone;
      }
      auto batch = connection_.next_batch(deadline);
      if (!batch) throw Stop{kFailed, batch.error()};
      // A missing batch means the deadline has passed. That needs a deadline, so the timeout read
      // below holds a value.
      if (!batch.value()) {
        std::string which;
        for (const auto& ref : services)
          if (!said_ready.contains(ref.service->id)) which += (which.empty() ? "" : ", ") + ref.label();
        if (args_.json) print_json(Json{{"ready", false}, {"timedOut", true}});
        char limit[32];
        // Prints the number in short form: 30 gives "30" and 2.5 gives "2.5", without the trailing
        // zeros of std::to_string.
        std::snprintf(limit, sizeof limit, "%g", *args_.timeout);
        throw Stop{kTimedOut, "Timed out after " + std::string(limit) + " s waiting for " + which};
      }
      each_status(*batch.value(), [&](const Json& state) { w.states[state.value("serviceId", "")] = state; });
    }
  }

  Connection connection_;
  Args args_;
  World world_;
  bool colour_ = false;
  std::string run_started_;  // the run whose lines `logs -f` shows
};

}  // namespace

bool is_verb(std::string_view word) { return std::find(kVerbs.begin(), kVerbs.end(), word) != kVerbs.end(); }

// Takes the same argv as parse, with the verb first. A parse failure gives exit code 2 and a
// failed connection 3, so a script can tell a mistyped command from a program that is not running.
int run_verb(int argc, char** argv) {
  auto args = parse(argc, argv);
  if (!args) {
    std::cerr << "corvel: " << args.error() << "\nusage: corvel " << argv[0]
              << " [--json] ...; `corvel --help` lists the verbs\n";
    return kBadUsage;
  }
  std::string why;
  auto connection = connect(why);
  if (!connection) {
    std::cerr << why << '\n';
    return kNotRunning;
  }
  // Lines go out in large writes; each verb flushes where a reader waits for them.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  const int code = Verbs(std::move(connection).value(), std::move(args).value()).run();
  std::fflush(stdout);
  return code;
}

}  // namespace corvel::cli
