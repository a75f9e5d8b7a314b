#include "app/run.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "cli/command_line.hpp"
#include "commands/process.hpp"
#include "host/common/host.hpp"
#include "host/web/command_socket.hpp"
#include "host/web/web_access.hpp"
#include "host/web/web_host.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "lib/task_pool.hpp"
#include "state/app_context.hpp"
#include "state/app_state.hpp"
#include "support/instance_lock.hpp"
#include "support/os_error.hpp"
#include "support/own_program.hpp"
#include "support/runtime_folder.hpp"
#include "support/session_watch.hpp"

namespace corvel {
namespace {

constexpr uint16_t kDefaultPort = 1430;
constexpr std::string_view kUsage =
    "usage: corvel [--automation | --serve [--port N] [--new-token]]\n"
    "       corvel VERB [--json] ...\n"
    "  (no option)  open the Corvel window; without a display, serve as with --serve\n"
    "  --automation open the window for WebKitWebDriver to drive (end-to-end tests)\n"
    "  --serve      serve Corvel to a browser on 127.0.0.1 and print its address; an interrupt\n"
    "               (SIGINT or SIGTERM) stops the running services first, and a second one\n"
    "               quits at once\n"
    "  --port N     the port to serve on (default 1430; 0 takes a free port)\n"
    "  --new-token  give the served page a new token; open pages with the old one are refused\n"
    "  --version    print the version and exit\n"
    "  -h, --help   show this text\n"
    "\n"
    "verbs, against the Corvel running for this store (the window or --serve):\n"
    "  ls                         every service: project, state, pid, ports, CPU, memory, uptime\n"
    "  start NAME...              start services (a project: all its enabled services)\n"
    "  stop NAME...               stop services and wait until they have ended\n"
    "  restart NAME...            stop, then start\n"
    "  logs [-f] [-n N] NAME      the last N lines of a service (100); -f follows its run\n"
    "  wait [--timeout S] NAME... wait until the services are ready\n"
    "  ports                      the listening TCP ports and who holds them\n"
    "  --json                     machine-readable output, with any verb\n"
    "NAME is a service's name, project/service, a service id or a project's name.\n";

struct Options {
  bool serve = false;
  bool automation = false;
  uint16_t port = kDefaultPort;
  bool help = false;
  bool version = false;
  bool new_token = false;
};

std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

/// The options, or the reason they are wrong.
Expected<Options> parse_options(int argc, char** argv) {
  Options options;
  bool port_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--new-token") {
      options.new_token = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      std::string_view value;
      if (arg == "--port") {
        if (i + 1 >= argc) return fail("--port needs a port number");
        value = argv[++i];
      } else {
        value = arg.substr(7);
      }
      const auto port = parse_port(value);
      if (!port) return fail("not a port number: " + std::string(value));
      options.port = *port;
      port_given = true;
    } else {
      return fail("unknown option: " + std::string(arg));
    }
  }
  if (port_given && !options.serve) return fail("--port goes with --serve");
  if (options.new_token && !options.serve) return fail("--new-token goes with --serve");
  if (options.automation && options.serve) return fail("--automation goes with the window, not with --serve");
  return options;
}

/// What the hosts take from the program's surroundings.
struct HostSettings {
  std::optional<std::filesystem::path> home;
  /// Where the page token is kept between starts, when the program has a private folder.
  std::optional<std::filesystem::path> kept_token;
  bool new_token = false;
  /// The displays the environment names (DISPLAY, WAYLAND_DISPLAY), empty ones left out.
  std::optional<std::string> display;
  std::optional<std::string> wayland_display;
  bool startup_mark = false;  // say when the first list_projects has been answered
};

/// The core, built before the host opens so that the host's own handlers can reach it.
struct Core {
  explicit Core(CoreSettings core_settings) : settings(std::move(core_settings)) {}
  // Ended inside run_core, while the host still exists: the work it drops may hold the host's
  // replies.
  std::optional<TaskPool> pool{std::in_place};
  std::optional<TaskPool> output_reader{std::in_place, TaskPool::kOutputReaderThreads, TaskPool::kOutputReaderNiceness};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  CoreSettings settings;
  /// Set once the host is there: what a signal's stop of every service acts through.
  std::optional<AppContext> ctx;
};

/// The core around the host's event sink, and the host run with it. When the host is done,
/// the stops asked for on the way out (the quit question stops every running service) finish
/// their work; then the core's workers stop: commands still running would hand their replies to
/// a host that is going away. The tasks left waiting are then dropped without acting: children
/// nobody asked to stop are neither signalled nor awaited. The command socket, when there is
/// one, hears the same events as the host and is served until those stops are over, so that a
/// `corvel stop` in progress hears its services end.
int run_core(host::Host& host, Core& core, web::CommandSocket* socket) {
  std::shared_ptr<EventSink> sink = host.events();
  if (socket != nullptr) sink = std::make_shared<EventTee>(std::move(sink), socket->events());
  core.ctx.emplace(core.state, std::move(sink), core.pool->executor(), core.settings, core.output_reader->executor());
  const AppContext& ctx = *core.ctx;
  const CommandDispatcher dispatcher(ctx, core_commands());
  if (socket != nullptr) socket->start(dispatcher);
  const Status ran = host.run(dispatcher);
  // From here no restart waiting after a crash may start: the program is ending.
  begin_ending(*core.state);
  if (host.finishes_stops_on_exit()) finish_stops(*core.state, longest_stop(core.settings.stop_grace));
  if (ctx.session_watch && host.leaves_services_on_exit()) ctx.session_watch->release();
  if (socket != nullptr) socket->stop();
  core.pool->stop();
  core.output_reader->stop();
  leave_services_running(*core.state);
  core.pool.reset();
  core.output_reader.reset();
  if (!ran) {
    std::cerr << "corvel: " << ran.error() << '\n';
    return 1;
  }
  return 0;
}

/// The page served to a browser. Without a window there is no quit dialog: a signal stops the
/// running services as the page would, and serving ends once their final statuses are out.
Expected<std::unique_ptr<host::Host>> open_web_host(uint16_t port, const HostSettings& settings, Core& core) {
  web::WebHostOptions options;
  options.port = port;
  options.home_folder = settings.home;
  options.stop_on_signals = true;
  options.on_first_signal = [&core](std::function<void()> end_serving) {
    const size_t stopping = stop_all_services(*core.ctx, longest_stop(core.settings.stop_grace),
                                              std::move(end_serving));
    if (stopping > 0) {
      std::cerr << "corvel: stopping " << stopping << " running service" << (stopping == 1 ? "" : "s")
                << "; interrupt again to quit at once" << std::endl;
    }
  };
  // The same token as last time, so that a page left open gets back in after a restart.
  if (settings.kept_token) {
    auto token = web::kept_session_token(*settings.kept_token, settings.new_token);
    if (token)
      options.token = std::move(token).value();
    else
      std::cerr << "corvel: " << token.error() << "; the page gets a token for this start only\n";
  }
  auto host = web::WebHost::open(std::move(options));
  if (!host) return fail(host.error());
  std::cout << "Corvel is serving at " << host.value()->url() << std::endl;
  return std::unique_ptr<host::Host>(std::move(host).value());
}

/// The desktop window, or the page served to a browser when the environment names no display.
/// A display that is named but cannot be opened is a failure: serving instead would leave the
/// user looking for a window that never comes.
Expected<std::unique_ptr<host::Host>> open_host(const Options& options, const HostSettings& settings, Core& core,
                                                WindowSide* window) {
  if (options.serve) return open_web_host(options.port, settings, core);
  if (!settings.display && !settings.wayland_display && !options.automation) {
    std::cerr << "corvel: no display is set; serving the page instead\n";
    return open_web_host(options.port, settings, core);
  }
  if (window == nullptr) return fail("this program has no window");
  return window->open(WindowRequest{options.automation, settings.startup_mark, settings.display, settings.wayland_display});
}

/// Hands a window start over to the window's program, in this same process.
int start_window_program(char** argv) {
  const std::filesystem::path program = own_program("corvel-window");
  ::execv(program.c_str(), argv);
  std::cerr << "corvel: cannot start the window (" << program.string() << "): " << os_error_text(errno) << '\n';
  return 1;
}

/// The command socket of the store's program, or nothing (said once) when the program cannot
/// offer one: it runs on without the command line.
std::unique_ptr<web::CommandSocket> open_command_socket(const std::filesystem::path& folder, const std::string& key) {
  auto made = make_private_folder(folder);
  if (made) {
    auto socket = web::CommandSocket::open(command_socket_path(folder, key));
    if (socket) return std::move(socket).value();
    made = fail(socket.error());
  }
  std::cerr << "corvel: the command line cannot reach this program: " << made.error() << '\n';
  return nullptr;
}

}  // namespace

int run(int argc, char** argv, WindowSide* window) {
  if (argc > 1 && cli::is_verb(argv[1])) return cli::run_verb(argc - 1, argv + 1);
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "corvel: " << options.error() << '\n' << kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  if (options->version) {
    std::cout << "corvel " << CORVEL_VERSION << '\n';
    return 0;
  }
  try {
    // The environment is read here, once, before any of the core's threads run.
    const StartEnvironment environment = read_start_environment();
    const auto named = [&](const char* key) -> std::optional<std::string> {
      auto value = environment.value(key);
      return value && !value->empty() ? value : std::nullopt;
    };
    const bool wants_window = !options->serve && (options->automation || named("DISPLAY") || named("WAYLAND_DISPLAY"));
    if (wants_window && window == nullptr) return start_window_program(argv);
    const std::filesystem::path folder = runtime_folder(environment.value("XDG_RUNTIME_DIR"),
                                                        environment.value("TMPDIR").value_or("/tmp"), ::getuid());
    HostSettings host_settings{home_folder(environment), std::nullopt, options->new_token, named("DISPLAY"),
                               named("WAYLAND_DISPLAY"), !environment.value("CORVEL_STARTUP_MARK").value_or("").empty()};
    Core core(core_settings(environment));
    // One program per store. The window first asks the session bus for a window of the same
    // store and hands over to it; a lock keeps any other program off the store. Tests driving
    // the window take neither.
    std::optional<InstanceLock> lock;
    std::unique_ptr<web::CommandSocket> socket;
    if (const auto& store_dir = core.settings.store->dir(); store_dir) {
      const std::string key = store_key(*store_dir);
      if (!options->automation) {
        if (wants_window && window->raise_other(key)) return 0;
        auto held = InstanceLock::acquire(instance_lock_path(*store_dir, environment.value("XDG_RUNTIME_DIR"),
                                                             environment.value("TMPDIR").value_or("/tmp"), ::getuid()));
        if (!held) {
          std::cerr << (held.error() == kAlreadyRunning ? held.error() : "corvel: " + held.error()) << '\n';
          return 1;
        }
        lock.emplace(std::move(held).value());
      }
      socket = open_command_socket(folder, key);
      if (check_private_folder(folder)) host_settings.kept_token = kept_token_path(folder, key);
    }
    // Before any service can start: if this program dies, the watcher ends what it started.
    if (auto watch = SessionWatch::start(own_program("corvel-watch"), core.settings.stop_grace))
      core.settings.session_watch = std::move(watch).value();
    else
      std::cerr << "corvel: services will outlive this program if it is killed: " << watch.error() << '\n';
    auto host = open_host(*options, host_settings, core, window);
    if (!host) {
      std::cerr << "corvel: " << host.error() << '\n';
      return 1;
    }
    return run_core(*host.value(), core, socket.get());
  } catch (const std::exception& e) {
    std::cerr << "corvel: cannot start: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace corvel
