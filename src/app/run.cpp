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

#include "commands/process.hpp"
#include "host/common/host.hpp"
#include "host/gtk/desktop_host.hpp"
#include "host/gtk/display_failure.hpp"
#include "host/gtk/window_uniqueness.hpp"
#include "host/web/web_host.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "lib/task_pool.hpp"
#include "state/app_context.hpp"
#include "state/app_state.hpp"
#include "support/instance_lock.hpp"

namespace corvel {
namespace {

constexpr uint16_t kDefaultPort = 1430;
constexpr std::string_view kUsage =
    "usage: corvel [--automation | --serve [--port N]]\n"
    "  (no option)  open the Corvel window; without a display, serve as with --serve\n"
    "  --automation open the window for WebKitWebDriver to drive (end-to-end tests)\n"
    "  --serve      serve Corvel to a browser on 127.0.0.1 and print its address; an interrupt\n"
    "               (SIGINT or SIGTERM) stops the running services first, and a second one\n"
    "               quits at once\n"
    "  --port N     the port to serve on (default 1430; 0 takes a free port)\n"
    "  --version    print the version and exit\n"
    "  -h, --help   show this text\n";

struct Options {
  bool serve = false;
  bool automation = false;
  uint16_t port = kDefaultPort;
  bool help = false;
  bool version = false;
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
  if (options.automation && options.serve) return fail("--automation goes with the window, not with --serve");
  return options;
}

/// What the hosts take from the program's surroundings.
struct HostSettings {
  std::optional<std::filesystem::path> home;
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
/// nobody asked to stop are neither signalled nor awaited.
int run_core(host::Host& host, Core& core) {
  core.ctx.emplace(core.state, host.events(), core.pool->executor(), core.settings, core.output_reader->executor());
  const AppContext& ctx = *core.ctx;
  const CommandDispatcher dispatcher(ctx, core_commands());
  const Status ran = host.run(dispatcher);
  // From here no restart waiting after a crash may start: the program is ending.
  begin_ending(*core.state);
  if (host.finishes_stops_on_exit()) finish_stops(*core.state, longest_stop(core.settings.stop_grace));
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
  auto host = web::WebHost::open(std::move(options));
  if (!host) return fail(host.error());
  std::cout << "Corvel is serving at " << host.value()->url() << std::endl;
  return std::unique_ptr<host::Host>(std::move(host).value());
}

/// The desktop window, or the page served to a browser when the environment names no display.
/// A display that is named but cannot be opened is a failure: serving instead would leave the
/// user looking for a window that never comes.
/// `uniqueness`, when given, brings the window forward when a later start asks for it.
Expected<std::unique_ptr<host::Host>> open_host(const Options& options, const HostSettings& settings, Core& core,
                                                desktop::WindowUniqueness* uniqueness) {
  if (options.serve) return open_web_host(options.port, settings, core);
  if (!settings.display && !settings.wayland_display && !options.automation) {
    std::cerr << "corvel: no display is set; serving the page instead\n";
    return open_web_host(options.port, settings, core);
  }
  desktop::DesktopOptions window;
  window.automation = options.automation;
  window.startup_mark = settings.startup_mark;
  auto host = desktop::DesktopHost::open(window);
  if (host) {
    if (uniqueness != nullptr) uniqueness->on_raise([window_host = host.value().get()] { window_host->present(); });
    return std::unique_ptr<host::Host>(std::move(host).value());
  }
  return fail(desktop::display_failure(settings.display, settings.wayland_display));
}

}  // namespace

int run(int argc, char** argv) {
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
    const HostSettings host_settings{home_folder(environment), named("DISPLAY"), named("WAYLAND_DISPLAY"),
                                     !environment.value("CORVEL_STARTUP_MARK").value_or("").empty()};
    Core core(core_settings(environment));
    // One program per store. The window first asks the session bus for a window of the same
    // store and hands over to it; a lock keeps any other program off the store. Tests driving
    // the window take neither.
    std::unique_ptr<desktop::WindowUniqueness> uniqueness;
    std::optional<InstanceLock> lock;
    if (const auto& store_dir = core.settings.store->dir(); store_dir && !options->automation) {
      if (!options->serve) {
        uniqueness = desktop::WindowUniqueness::claim(desktop::window_application_id(store_key(*store_dir)));
        if (uniqueness->result() == desktop::WindowUniqueness::Claim::RaisedOther) return 0;
      }
      auto held = InstanceLock::acquire(instance_lock_path(*store_dir, environment.value("XDG_RUNTIME_DIR"),
                                                           environment.value("TMPDIR").value_or("/tmp"), ::getuid()));
      if (!held) {
        std::cerr << (held.error() == kAlreadyRunning ? held.error() : "corvel: " + held.error()) << '\n';
        return 1;
      }
      lock.emplace(std::move(held).value());
    }
    auto host = open_host(*options, host_settings, core, uniqueness.get());
    if (!host) {
      std::cerr << "corvel: " << host.error() << '\n';
      return 1;
    }
    return run_core(*host.value(), core);
  } catch (const std::exception& e) {
    std::cerr << "corvel: cannot start: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace corvel
