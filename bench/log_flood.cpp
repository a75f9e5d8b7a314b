// Log flood: a real service prints N lines of about 80 characters as fast as it can; every line
// is captured into the history, written to its log file and delivered as an event to a counting
// sink. For scale, the same output is also captured without log files and read through a plain
// pipe with no processing.
//
//   build/bench_log_flood [lines] [rounds]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <thread>
#include <vector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bench_home.hpp"
#include "commands/process.hpp"
#include "commands/storage.hpp"
#include "state/app_context.hpp"
#include "state/service_registry.hpp"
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One capture of the flood: the seconds until every line was delivered, and until the files
// (when written) held them too.
struct Capture {
  double delivered = 0;
  double written = 0;
  size_t history = 0;
  uint64_t skipped = 0;
  double batch_megabytes = 0;
};

std::optional<Capture> capture(TaskPool& pool, TaskPool& reader, const CoreSettings& settings, const Service& service,
                               size_t lines) {
  auto sink = std::make_shared<CountingSink>(lines);
  AppContext ctx{std::make_shared<AppState>(), sink, pool.executor(), settings, reader.executor()};
  const auto started = Clock::now();
  auto pid = start_service(ctx, service.id);
  if (!pid) {
    std::fprintf(stderr, "start failed: %s\n", pid.error().c_str());
    return std::nullopt;
  }
  if (!sink->wait(std::chrono::seconds(120))) {
    std::fprintf(stderr, "only %zu of %zu lines arrived\n", sink->lines(), lines);
    return std::nullopt;
  }
  Capture result;
  result.delivered = std::chrono::duration<double>(Clock::now() - started).count();
  // The files go on being written after the lines are delivered: when they hold every line.
  if (settings.log_files) settings.log_files->flush();
  result.written = std::chrono::duration<double>(Clock::now() - started).count();
  result.history = ctx.state->recent_logs(service.id).size();
  result.skipped = sink->skipped();
  result.batch_megabytes = sink->bytes() / 1e6;
  // The run's end, so that the next start is not refused.
  while (!none_active(*ctx.state)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  // The machine's pace varies from one second to the next: the captures with and without the
  // log files and the plain reads take turns, and their medians are compared.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const bench::BenchHome home;
  const CoreSettings settings = home.settings();
  CoreSettings without_files = settings;
  without_files.log_files = nullptr;

  const std::string command = flood_command(lines);
  Service service{new_uuid_v4(), "flood", command, home.path.string(), std::nullopt, std::nullopt, std::nullopt, true};
  if (!write_db(*settings.store, {Project{new_uuid_v4(), "bench", std::nullopt, {service}, "t"}})) return 1;

  TaskPool pool;
  // Output read as the program reads it: on its own thread, below the rest.
  TaskPool reader(TaskPool::kOutputReaderThreads, TaskPool::kOutputReaderNiceness);
  std::vector<double> with_files, files_written, no_files, plains;
  Capture last;
  size_t plain_lines = 0;
  for (int round = 0; round < rounds; ++round) {
    auto filed = capture(pool, reader, settings, service, lines);
    auto bare = capture(pool, reader, without_files, service, lines);
    if (!filed || !bare) return 1;
    with_files.push_back(filed->delivered);
    files_written.push_back(filed->written);
    no_files.push_back(bare->delivered);
    plains.push_back(plain_pipe_seconds(pool, command, plain_lines));
    last = *filed;
  }
  // What went to disk: the service's file and the one it was rotated into.
  uintmax_t file_bytes = 0;
  for (const char* name : {".log", ".1.log"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*settings.log_files->dir() / (service.id + name), ec);
    if (!ec) file_bytes += size;
  }

  const double filed = median(with_files), bare = median(no_files), plain = median(plains);
  std::printf("lines                 %zu (history keeps %zu), medians of %d rounds\n", lines, last.history, rounds);
  std::printf("captured + delivered  %.3f s  %.0f lines/s  (%.1f MB of batches, %llu lines skipped), log files written\n",
              filed, lines / filed, last.batch_megabytes, static_cast<unsigned long long>(last.skipped));
  std::printf("log files complete    %.3f s  (%.1f MB kept: the last 20 MiB at most)\n", median(files_written),
              file_bytes / 1e6);
  std::printf("without log files     %.3f s  %.0f lines/s\n", bare, lines / bare);
  std::printf("plain pipe read       %.3f s  %.0f lines/s  (%zu lines)\n", plain, plain_lines / plain, plain_lines);
  std::printf("capture / plain       %.2fx slower (%.2fx without log files)\n", filed / plain, bare / plain);
  pool.stop();
  return 0;
}
