#include "lib/run.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/process.hpp"
#include "host/common/page_assets.hpp"
#include "host/gtk/desktop_host.hpp"
#include "host/common/event_outbox.hpp"
#include "host/web/web_host.hpp"
#include "state/app_context.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "lib/task_pool.hpp"
#include "state/app_state.hpp"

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
    "  -h, --help   show this text\n";

struct Options {
  bool serve = false;
  bool automation = false;
  uint16_t port = kDefaultPort;
  bool help = false;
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

/// Ends the core's tasks when the host is done. Commands still running would hand their
/// replies to a host that is going away, so the workers stop first. The tasks left waiting are
/// then dropped without acting: running children are neither signalled nor awaited.
void end_core(TaskPool& pool, AppState& state) {
  pool.stop();
  leave_services_running(state);
}

int serve(uint16_t port, const CoreSettings& settings) {
  TaskPool pool;
  auto state = std::make_shared<AppState>();
  auto events = std::make_shared<host::EventFanout>();
  const AppContext ctx{state, events, pool.executor(), settings};
  const CommandDispatcher dispatcher(ctx, core_commands());

  web::WebHostOptions options;
  options.port = port;
  options.pages = web::PageSource{find_page_asset, expand_page_asset};
  options.stop_on_signals = true;
  // Without a window there is no quit dialog: a signal stops the running services as the page
  // would, and the host ends once their final statuses are out.
  web::WebHost* serving = nullptr;
  options.on_first_signal = [&ctx, &serving] {
    const size_t stopping = stop_all_services(ctx, ctx.stop_grace + std::chrono::milliseconds(500), [&serving] {
      serving->stop();
    });
    if (stopping > 0) {
      std::cerr << "corvel: stopping " << stopping << " running service" << (stopping == 1 ? "" : "s")
                << "; interrupt again to quit at once" << std::endl;
    }
  };
  auto host = web::WebHost::open(dispatcher, events, std::move(options));
  if (!host) {
    std::cerr << "corvel: " << host.error() << '\n';
    return 1;
  }
  serving = host.value().get();
  std::cout << "Corvel is serving at " << host.value()->url() << std::endl;
  host.value()->run();
  end_core(pool, *state);
  return 0;
}

/// The desktop window; nullopt when a plain start finds no display, so that it serves instead.
std::optional<int> open_window(bool automation, const CoreSettings& settings) {
  auto host = desktop::DesktopHost::open(desktop::DesktopOptions{automation});
  if (!host) {
    std::cerr << "corvel: " << host.error() << (automation ? "\n" : "; serving the page instead\n");
    if (!automation) return std::nullopt;
    return 1;
  }
  TaskPool pool;
  auto state = std::make_shared<AppState>();
  const AppContext ctx{state, host.value()->events(), pool.executor(), settings};
  const CommandDispatcher dispatcher(ctx, core_commands());
  const Status ran = host.value()->run(dispatcher);
  end_core(pool, *state);
  if (!ran) {
    std::cerr << "corvel: cannot open the window: " << ran.error() << '\n';
    return 1;
  }
  return 0;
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
  try {
    // The environment is read here, once, before any of the core's threads run.
    const CoreSettings settings = core_settings(read_start_environment());
    if (!options->serve) {
      if (auto code = open_window(options->automation, settings)) return *code;
    }
    return serve(options->port, settings);
  } catch (const std::exception& e) {
    std::cerr << "corvel: cannot start: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace corvel
