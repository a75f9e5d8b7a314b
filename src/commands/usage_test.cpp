// What running services cost, sampled from real processes.
#include "commands/usage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_fixture.hpp"
#include "support/process_session.hpp"

using namespace std::chrono_literals;

namespace corvel {
namespace {

using testing::Event;

class Usage : public testing::ServiceFixture {
 protected:
  /// Waits for the service's nth usage sample and answers the samples so far.
  std::vector<Json> samples(const std::string& id, size_t n) {
    std::vector<Json> out;
    for (const auto& e : wait_events(id, "service-usage", n, 10s)) out.push_back(e.payload);
    return out;
  }

  std::string args(const std::string& id) { return R"({"serviceId":")" + id + R"("})"; }
};

// The CPU time a process has used so far, in seconds, as the kernel counts it.
double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // from the third field on
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  uint64_t user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(clock_ticks_per_second());
}

TEST_F(Usage, ABusyServiceShowsTheShareOfACoreItUsedAnIdleOneNone) {
  const auto busy = add("while :; do :; done");
  const auto idle = add("exec sleep 60");
  const pid_t busy_pid = start(busy);
  start(idle);
  ASSERT_EQ(samples(busy, 1).size(), 1u);
  const double used_before = cpu_seconds_of(busy_pid);
  const auto since = std::chrono::steady_clock::now();
  const auto busy_samples = samples(busy, 3);
  ASSERT_GE(busy_samples.size(), 3u);
  const double used = cpu_seconds_of(busy_pid) - used_before;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  for (const auto& s : busy_samples) EXPECT_LE(s["cpuPercent"].get<double>(), 110.0) << s;
  // The second and third samples cover the span measured here: whatever else shares the
  // machine's cores, they say the share the kernel counted (a lone loop comes near a core).
  const double sampled = (busy_samples[1]["cpuPercent"].get<double>() + busy_samples[2]["cpuPercent"].get<double>()) / 2;
  const double counted = used / seconds * 100;
  EXPECT_GE(counted, 20.0) << "the loop ran";
  EXPECT_NEAR(sampled, counted, 15.0);
  for (const auto& s : samples(idle, 2)) EXPECT_LE(s["cpuPercent"].get<double>(), 5.0) << s;
}

TEST_F(Usage, TouchedMemoryAndEveryProcessOfTheSessionCount) {
  // 100 MB at first, 200 MB more once the test has seen a sample: a memory that grows shows.
  home.write("grow.py",
             "import os, time\n"
             "a = b'x' * 100_000_000\n"
             "print('first', flush=True)\n"
             "while not os.path.exists('grow'): time.sleep(0.05)\n"
             "b = b'y' * 200_000_000\n"
             "print('grown', flush=True)\n"
             "time.sleep(60)\n");
  const auto big = add("exec python3 grow.py");
  const auto family = add("sleep 60 & sleep 60 & sleep 60 & wait");
  start(big);
  start(family);
  wait_events(big, "service-log", 1, 10s);
  // The first sample may come before the memory is touched; a later one sees it.
  const auto before = samples(big, events_of(big, "service-usage").size() + 1).back();
  EXPECT_GE(before["memoryBytes"].get<uint64_t>(), 100'000'000u);
  EXPECT_LE(before["memoryBytes"].get<uint64_t>(), 160'000'000u);
  EXPECT_EQ(before["processes"], 1);
  home.write("grow", "");
  wait_events(big, "service-log", 2, 10s);
  const auto after = samples(big, events_of(big, "service-usage").size() + 1).back();
  EXPECT_GE(after["memoryBytes"].get<uint64_t>(), 300'000'000u);
  EXPECT_LE(after["memoryBytes"].get<uint64_t>(), 360'000'000u);
  const auto family_sample = samples(family, 1).front();
  EXPECT_EQ(family_sample["processes"], 4) << "the shell and its three children";
  EXPECT_GT(family_sample["memoryBytes"].get<uint64_t>(), 0u);
}

TEST_F(Usage, SamplesComeEveryTwoSecondsWhileItRunsAndNoneAfterItsFinalStatus) {
  const auto id = add("echo ready; sleep 4.5");
  const auto begun = std::chrono::steady_clock::now();
  start(id);
  const auto first = samples(id, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_LE(std::chrono::steady_clock::now() - begun, 2500ms) << "the first sample comes within 2 s of the start";

  // The command answers what the events said, oldest first.
  const auto two = samples(id, 2);
  const Json history = core.value("get_service_usage", args(id));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], two[0]);
  EXPECT_EQ(history[1], two[1]);

  ASSERT_EQ(wait_statuses(id, 2).size(), 2u);
  const auto all = events_of(id);
  const auto final_at = std::find_if(all.begin(), all.end(), [](const Event& e) {
    return e.name == "service-status" && e.payload["status"] != "running";
  });
  std::this_thread::sleep_for(2500ms);
  const auto later = events_of(id);
  EXPECT_TRUE(std::none_of(later.begin() + (final_at - all.begin()), later.end(),
                           [](const Event& e) { return e.name == "service-usage"; }))
      << "no sample after the final status";
  EXPECT_EQ(core.value("get_service_usage", args(id)), Json::array()) << "a service that does not run has none";
  EXPECT_EQ(core.value("get_service_usage", R"({"serviceId":"no-such-service"})"), Json::array());
}

}  // namespace
}  // namespace corvel
