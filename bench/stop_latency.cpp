// Stop latency: how long a stop takes from stop_service to the service's final status. Runs a
// service that ends on SIGTERM many times, and one that ignores it a few times, and prints the
// figures: the first should end within a few milliseconds, the second when the grace is over
// (SIGKILL), not sooner and hardly later.
//
//   build/bench_stop_latency [stops that honour SIGTERM] [stops that ignore it]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_home.hpp"
#include "latency_figures.hpp"
#include "commands/process.hpp"
#include "commands/storage.hpp"
#include "lib/task_pool.hpp"
#include "state/core_settings.hpp"
#include "support/uuid.hpp"

using namespace corvel;
using Clock = std::chrono::steady_clock;

namespace {

// Notes when each service last said a final status.
class FinalSink : public EventSink {
 public:
  void deliver(std::string_view event, std::string payload) override {
    if (event != "service-status") return;
    if (payload.find(R"("status":"stopped")") == std::string::npos && payload.find(R"("status":"crashed")") == std::string::npos)
      return;
    const std::lock_guard lock(mutex_);
    ++finals_;
    at_ = Clock::now();
    changed_.notify_all();
  }
  /// Waits for the n-th final status and answers when it came.
  Clock::time_point wait_final(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return finals_ >= n; });
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t finals_ = 0;
  Clock::time_point at_{};
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int gentle = argc > 1 ? std::atoi(argv[1]) : 50;
  const int stubborn = argc > 2 ? std::atoi(argv[2]) : 3;
  const bench::BenchHome home;
  const CoreSettings settings = home.settings();

  const Service honours{new_uuid_v4(), "honours", "echo ready; exec sleep 60", home.path.string(), std::nullopt, std::nullopt,
                        std::nullopt, true};
  const Service ignores{new_uuid_v4(), "ignores", "trap '' TERM; echo ready; while :; do sleep 0.05; done", home.path.string(),
                        std::nullopt, std::nullopt, std::nullopt, true};
  if (!write_db(*settings.store, {Project{new_uuid_v4(), "bench", std::nullopt, {honours, ignores}, "t"}})) return 1;

  TaskPool pool;
  TaskPool reader(TaskPool::kOutputReaderThreads, TaskPool::kOutputReaderNiceness);
  auto sink = std::make_shared<FinalSink>();
  AppContext ctx{std::make_shared<AppState>(), sink, pool.executor(), settings, reader.executor()};

  size_t finals = 0;
  const auto stop_once = [&](const Service& service) -> double {
    if (auto pid = start_service(ctx, service.id); !pid) {
      std::fprintf(stderr, "start failed: %s\n", pid.error().c_str());
      std::exit(1);
    }
    // Let the shell set up its trap before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = Clock::now();
    (void)stop_service(ctx, service.id);
    const auto ended = sink->wait_final(++finals);
    return ms(ended - asked);
  };

  std::vector<double> quick;
  for (int i = 0; i < gentle; ++i) quick.push_back(stop_once(honours));
  bench::print_latencies("honours SIGTERM: stop to final", quick);
  std::vector<double> killed;
  for (int i = 0; i < stubborn; ++i) killed.push_back(stop_once(ignores));
  bench::print_latencies("ignores SIGTERM: stop to final", killed);
  std::printf("grace %lld ms\n", static_cast<long long>(ctx.stop_grace.count()));

  pool.stop();
  reader.stop();
  leave_services_running(*ctx.state);
  return 0;
}
