// Log flood: a real service prints N lines of about 80 characters as fast as it can; every line
// is captured into the history and delivered as an event to a counting sink. For scale, the same
// output is also read through a plain pipe with no processing.
//
//   build/bench_log_flood [lines]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bench_home.hpp"
#include "commands/process.hpp"
#include "commands/storage.hpp"
#include "state/app_context.hpp"
#include "lib/task_pool.hpp"
#include "support/child_process.hpp"
#include "host/common/event_outbox.hpp"
#include "support/uuid.hpp"

using namespace corvel;
using Clock = std::chrono::steady_clock;

namespace {

/// A page that takes every batch at once: lines go through a host's outbox and out as batches
/// of JSON text, on the capturing thread, so that what is timed is capture and delivery.
class CountingSink : public EventSink {
 public:
  explicit CountingSink(size_t expected) : expected_(expected) { outbox_.listen_all(); }
  void deliver(std::string_view event, std::string payload) override { outbox_.deliver(event, std::move(payload)); }
  void deliver_logs(const LogLines& logs) override {
    outbox_.deliver_logs(logs);
    size_t bytes = 0;
    while (auto batch = outbox_.take()) bytes += batch->size();
    bytes_ += bytes;
    if ((lines_ += logs.lines.size()) >= expected_) {
      std::lock_guard guard(mutex_);
      done_.notify_all();
    }
  }
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [&] { return lines_.load() >= expected_; });
  }
  size_t lines() const { return lines_; }
  size_t bytes() const { return bytes_; }
  uint64_t skipped() const { return outbox_.skipped_lines(); }

 private:
  size_t expected_;
  host::EventOutbox outbox_;
  std::atomic<size_t> lines_{0};
  std::atomic<size_t> bytes_{0};
  std::mutex mutex_;
  std::condition_variable done_;
};

std::string flood_command(size_t lines) {
  // 79 characters and a line feed per line.
  return "yes 'flood line 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123' | head -n " +
         std::to_string(lines);
}

// The baseline: the same command's output read with plain blocking reads, only counting line feeds.
double plain_pipe_seconds(TaskPool& pool, const std::string& command, size_t& lines_read) {
  SpawnRequest request{"/bin/sh", {"-c", command}, std::nullopt, std::nullopt, std::nullopt, true, true};
  const auto started = Clock::now();
  auto child = spawn_child(request, pool.executor());
  if (!child) return 0;
  UniqueFd out = (*child)->take_stdout();
  ::fcntl(out.get(), F_SETPIPE_SZ, 1 << 20);
  std::vector<char> buffer(1 << 16);
  lines_read = 0;
  for (;;) {
    const ssize_t n = ::read(out.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    for (const char* p = buffer.data(), *end = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
      ++lines_read;
  }
  const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  int status;
  ::waitpid((*child)->pid(), &status, 0);  // reaped here; the handle's own kill then finds nothing
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const bench::BenchHome home;
  const CoreSettings settings = home.settings();

  const std::string command = flood_command(lines);
  Service service{new_uuid_v4(), "flood", command, home.path.string(), std::nullopt, std::nullopt, std::nullopt, true};
  if (!write_db(*settings.store, {Project{new_uuid_v4(), "bench", std::nullopt, {service}, "t"}})) return 1;

  TaskPool pool;
  // Output read as the program reads it: on its own thread, below the rest.
  TaskPool reader(TaskPool::kOutputReaderThreads, TaskPool::kOutputReaderNiceness);
  auto sink = std::make_shared<CountingSink>(lines);
  AppContext ctx{std::make_shared<AppState>(), sink, pool.executor(), settings, reader.executor()};

  const auto started = Clock::now();
  auto pid = start_service(ctx, service.id);
  if (!pid) {
    std::fprintf(stderr, "start failed: %s\n", pid.error().c_str());
    return 1;
  }
  if (!sink->wait(std::chrono::seconds(120))) {
    std::fprintf(stderr, "only %zu of %zu lines arrived\n", sink->lines(), lines);
    return 1;
  }
  const double captured = std::chrono::duration<double>(Clock::now() - started).count();
  const size_t history = ctx.state->recent_logs(service.id).size();
  // What went to disk: the service's file and the one it was rotated into.
  uintmax_t file_bytes = 0;
  for (const char* name : {".log", ".1.log"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*settings.log_files->dir() / (service.id + name), ec);
    if (!ec) file_bytes += size;
  }

  size_t plain_lines = 0;
  const double plain = plain_pipe_seconds(pool, command, plain_lines);

  std::printf("lines                 %zu (history keeps %zu)\n", lines, history);
  std::printf("captured + delivered  %.3f s  %.0f lines/s  (%.1f MB of batches, %llu lines skipped)\n", captured,
              lines / captured, sink->bytes() / 1e6, static_cast<unsigned long long>(sink->skipped()));
  std::printf("log files written     %.1f MB (the last 20 MiB at most are kept)\n", file_bytes / 1e6);
  std::printf("plain pipe read       %.3f s  %.0f lines/s  (%zu lines)\n", plain, plain_lines / plain, plain_lines);
  std::printf("capture / plain       %.2fx slower\n", captured / plain);
  pool.stop();
  return 0;
}
