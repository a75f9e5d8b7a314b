// Readiness latency: how long after a service's condition holds its state says `readyAt`. Each
// round starts a service that makes its condition hold (listens on its port, answers HTTP, or
// prints a line) and prints the moment it did; the figure is the time from that moment to the
// "service-status" carrying `readyAt`. It should stay under 250 ms.
//
//   build/bench_ready_latency [rounds per kind]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "bench_home.hpp"
#include "latency_figures.hpp"
#include "commands/logs.hpp"
#include "commands/process.hpp"
#include "commands/storage.hpp"
#include "lib/task_pool.hpp"
#include "support/unique_fd.hpp"

using namespace corvel;
using Wall = std::chrono::system_clock;

namespace {

// Notes when a service first said it is ready, for each run.
class ReadySink : public EventSink {
 public:
  // Matches on the payload's text without parsing the JSON. The quotes in the search string make
  // it match the key `readyAt`, not the bare word elsewhere.
  void deliver(std::string_view event, std::string payload) override {
    if (event != "service-status" || payload.find("\"readyAt\"") == std::string::npos) return;
    const std::lock_guard lock(mutex_);
    // Only the first ready status of a run sets the moment; repeats leave it alone until
    // wait_ready clears it.
    if (!at_) at_ = Wall::now();
    changed_.notify_all();
  }
  std::optional<Wall::time_point> wait_ready() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before blocking, so a status delivered before this call still
    // counts. After 20 s without one the result is empty.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return at_.has_value(); });
    auto at = at_;
    // Cleared under the same lock, or the next round's wait would return at once with this round's
    // moment.
    at_.reset();
    return at;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Wall::time_point> at_{};
};

// Binds to port 0 on loopback, so the kernel picks an unused port, and getsockname reads back
// which. The socket never listens; the service binds the number itself later.
uint16_t free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// The moment the service printed ("at <seconds since the epoch>").
std::optional<Wall::time_point> printed_moment(AppState& state, const std::string& id) {
  for (const auto& line : get_recent_logs(state, id))
    if (line.line.starts_with("at ")) {
      const double seconds = std::atof(line.line.c_str() + 3);
      // Python's time.time() and system_clock both count from the Unix epoch, so the two moments
      // can be subtracted; a steady clock would not allow that. "at 1700000000.25" becomes
      // 1700000000.25 s after it.
      return Wall::time_point(std::chrono::duration_cast<Wall::duration>(std::chrono::duration<double>(seconds)));
    }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  // Declared first, so destroyed last: the folder is removed only after the context and both pools
  // are gone.
  const bench::BenchHome home;
  const CoreSettings settings = home.settings();
  TaskPool pool;
  TaskPool reader(TaskPool::kOutputReaderThreads, TaskPool::kOutputReaderNiceness);
  auto sink = std::make_shared<ReadySink>();
  AppContext ctx{std::make_shared<AppState>(), sink, pool.executor(), settings, reader.executor()};

  // Sleeps 0.3 to 0.5 s, so the condition starts to hold at a different offset from the start in
  // each round.
  const std::string wait_then = "import socket, time, random; time.sleep(0.3 + 0.2 * random.random()); ";
  struct Kind {
    const char* name;
    ReadyCheck check;
    std::string script;  // {port} is the service's port
  };
  // Each script prints its moment right after the condition holds. The first binds, waits up to
  // 0.3 s and only then listens, so a port merely bound must not count as ready. HTTPServer
  // listens from its constructor, before the print. In the last, the printed line is itself what
  // `^at ` matches.
  const Kind kinds[] = {
      {"listening on its port", ReadyCheck{ReadyCheck::Kind::Listening},
       wait_then + "s = socket.socket(); s.bind(('127.0.0.1', {port})); time.sleep(0.3 * random.random()); "
                   "s.listen(); print('at', time.time(), flush=True); time.sleep(60)"},
      {"an HTTP check", ReadyCheck{ReadyCheck::Kind::Http, std::nullopt, std::nullopt, std::string("/")},
       wait_then + "from http.server import HTTPServer, SimpleHTTPRequestHandler as H; "
                   "srv = HTTPServer(('127.0.0.1', {port}), H); print('at', time.time(), flush=True); srv.serve_forever()"},
      {"a log line", ReadyCheck{ReadyCheck::Kind::LogLine, std::nullopt, std::string("^at ")},
       wait_then + "print('at', time.time(), flush=True); time.sleep(60)"},
  };
  for (const auto& kind : kinds) {
    std::vector<double> figures;
    for (int i = 0; i < rounds; ++i) {
      const uint16_t port = free_port();
      std::string script = kind.script;
      // 6 is the length of "{port}". The log line script has no placeholder and stays as it is.
      if (const auto at = script.find("{port}"); at != std::string::npos) script.replace(at, 6, std::to_string(port));
      // The script sits inside double quotes for the shell, so it may use only single quotes
      // itself. A new id each round keeps printed_moment from finding an earlier round's line.
      Service service{new_uuid_v4(), "svc", "exec python3 -c \"" + script + "\"", home.path.string(), std::nullopt, port,
                      std::nullopt, true};
      service.ready_when = kind.check;
      // start_service is given only the id, so the service has to be in the store first.
      if (!write_db(*settings.store, {Project{new_uuid_v4(), "bench", std::nullopt, {service}, "t"}})) return 1;
      if (auto pid = start_service(ctx, service.id); !pid) {
        std::fprintf(stderr, "start failed: %s\n", pid.error().c_str());
        return 1;
      }
      const auto ready = sink->wait_ready();
      const auto held = printed_moment(*ctx.state, service.id);
      // A round that timed out or printed no moment adds no figure, so the printed n can be below
      // the rounds asked for. Held at 10.200 s and ready at 10.245 s gives 45 ms.
      if (ready && held) figures.push_back(std::chrono::duration<double, std::milli>(*ready - *held).count());
      (void)stop_service(ctx, service.id);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    bench::print_latencies(kind.name, figures);
  }
  // Same order as in run_core: the workers stop before the services' state is let go.
  pool.stop();
  reader.stop();
  leave_services_running(*ctx.state);
  return 0;
}
