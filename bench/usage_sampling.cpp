// Usage sampling: what one sampling round over running services costs. Starts 20 sessions of
// 10 processes each (a shell and nine children, as a dev server's tree), then reads their usage
// the way the sampler does every 2 s, one pass over /proc for all of them, and prints the CPU
// time a round takes and what that comes to as a share of one core at one round per 2 s.
//
//   build/bench_usage_sampling [rounds]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>

#include "support/process_session.hpp"

using namespace corvel;

namespace {

constexpr int kSessions = 20;
constexpr int kPerSession = 10;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int processes_on_machine() {
  int count = 0;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) count += entry->d_name[0] >= '0' && entry->d_name[0] <= '9';
    ::closedir(proc);
  }
  return count;
}

// A session led by a shell with nine children running `child`.
pid_t start_session(const std::string& child) {
  std::string script;
  for (int i = 1; i < kPerSession; ++i) script += child + " & ";
  script += "wait";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void measure(const char* what, const std::string& child, int rounds) {
  std::vector<pid_t> sessions;
  for (int i = 0; i < kSessions; ++i) sessions.push_back(start_session(child));
  SessionSampler sampler;
  // Let every tree come up before measuring.
  for (int tries = 0; tries < 200; ++tries) {
    const auto usage = SessionSampler().read(sessions);
    const bool all_up = std::all_of(usage.begin(), usage.end(),
                                    [](const auto& entry) { return entry.second.processes == kPerSession; });
    if (all_up) break;
    ::usleep(50'000);
  }
  // Interpreters take a while to come up, and a share that moves is read again.
  ::sleep(15);
  uint32_t seen = 0;
  // The first reading takes every share; later ones only those that moved.
  const double first0 = cpu_seconds();
  (void)sampler.read(sessions);
  const double first = cpu_seconds() - first0;
  std::vector<double> cpu, wall;
  for (int r = 0; r < rounds; ++r) {
    const double c0 = cpu_seconds(), w0 = wall_seconds();
    const auto usage = sampler.read(sessions);
    cpu.push_back(cpu_seconds() - c0);
    wall.push_back(wall_seconds() - w0);
    seen = 0;
    for (const auto& [session, sum] : usage) seen += sum.processes;
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(wall.begin(), wall.end());
  const double median_cpu = cpu[cpu.size() / 2], median_wall = wall[wall.size() / 2];
  std::printf("%-8s %3d sessions x %2d processes (%u seen), %4d processes on the machine\n", what, kSessions,
              kPerSession, seen, processes_on_machine());
  std::printf("         first round (every share read): CPU %.2f ms\n", first * 1e3);
  std::printf("         per round: CPU median %.2f ms (p90 %.2f), wall median %.2f ms\n", median_cpu * 1e3,
              cpu[cpu.size() * 9 / 10] * 1e3, median_wall * 1e3);
  // At one round per 2 s every share is read again every 30 s even when nothing moved: one
  // round in 15 pays a full reading, spread here over all rounds.
  const double steady = median_cpu + first / 15.0;
  std::printf("         at one round per 2 s, with the 30 s re-reading: %.2f ms a round, %.3f %% of one core\n",
              steady * 1e3, steady / 2.0 * 100.0);
  for (const pid_t session : sessions) ::kill(-session, SIGKILL);
  for (const pid_t session : sessions) ::waitpid(session, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  measure("sleep", "sleep 600", rounds);
  // Interpreters map far more memory regions than sleep, which is what reading their shares costs.
  measure("python3", "python3 -c 'import time; time.sleep(600)'", rounds);
  return 0;
}
