// The event stream: order, bounds for a slow page, and its end.
#include <string>
#include <thread>
#include <vector>

#include "web_clients.hpp"

namespace corvel::web {
namespace {

using namespace corvel::testing;
namespace fs = std::filesystem;

// Runs a web host in the fixture and checks what its event streams deliver to pages that read, lag
// or leave. The tests wait with streams_become after opening streams, so nothing is emitted before
// the host counts them. Events come back as flat strings such as svc-a:0. Where order or skipping
// is checked, a service status emitted after all log lines tells the reader where to stop.
TEST_F(WebHostTest, EventsReachEveryStreamInEmissionOrder) {
  start();
  EventStreamClient first, second;
  ASSERT_EQ(first.open(host->port(), "/events?token=" + host->token(), here()), 200u);
  ASSERT_EQ(second.open(host->port(), "/events?token=" + host->token(), here()), 200u);
  EXPECT_NE(first.head().find("Content-Type: application/x-ndjson"), std::string::npos) << first.head();
  EXPECT_NE(first.head().find("Cache-Control: no-store"), std::string::npos);
  ASSERT_TRUE(streams_become(2));

  constexpr size_t kPerEmitter = 1500;  // within what may wait per service
  std::vector<std::thread> emitters;
  for (const std::string service : {"svc-a", "svc-b"})
    emitters.emplace_back([this, service] {
      for (size_t i = 0; i < kPerEmitter; ++i) emit_log(service, i);
    });
  // Both emitters must be done before the status goes out, or lines could follow the entry that
  // ends the reading.
  for (auto& t : emitters) t.join();
  emit_event(ctx, "service-status", ServiceState{.service_id = "svc-a", .status = ServiceStatus::Stopped});

  const auto until_status = [](const std::vector<std::string>& seen) {
    return !seen.empty() && seen.back() == "event:service-status:svc-a:stopped";
  };
  // The first stream is read to its end before the second, whose 3001 events have to wait for it
  // meanwhile.
  std::vector<std::string> seen[2] = {first.read_until(until_status), second.read_until(until_status)};
  for (auto& flat : seen) {
    std::map<std::string, size_t> next;
    // Leaves out the last entry, the status. Each service counts from 0 on its own, so svc-a:0,
    // svc-b:0, svc-a:1 passes, while a skip notice matches no expected entry and fails.
    for (size_t i = 0; i + 1 < flat.size(); ++i) {
      const std::string service = flat[i].substr(0, flat[i].find(':'));
      EXPECT_EQ(flat[i], service + ":" + std::to_string(next[service]++)) << "in order, none skipped";
    }
    EXPECT_EQ(next["svc-a"], kPerEmitter);
    EXPECT_EQ(next["svc-b"], kPerEmitter);
  }
  EXPECT_EQ(seen[0], seen[1]) << "both pages see one and the same order";
}

TEST_F(WebHostTest, RepliesDoNotWaitForAPageThatReadsNoEvents) {
  start();
  // A page busy elsewhere: its event stream reads nothing while a flood piles up for it.
  EventStreamClient stream;
  ASSERT_EQ(stream.open(host->port(), "/events?token=" + host->token(), here(), 16 * 1024), 200u);
  BridgeClient page;
  connect(page);
  ASSERT_TRUE(streams_become(1));
  constexpr size_t kEvents = 8000, kPad = 2048;  // about 16 MB
  for (size_t i = 0; i < kEvents; ++i) emit_log("flood", i, kPad);
  // Called right after the flood with the stream still unread, so a reply queued behind those
  // events would not arrive.
  EXPECT_EQ(page.call(7, "list_running"), (Json{{"id", 7}, {"ok", true}, {"value", Json::array()}}));
}

TEST_F(WebHostTest, APageThatFallsBehindGetsTheNewestLinesAndHowManyWereSkipped) {
  WebHostOptions options;
  options.event_limits.max_waiting_lines = 100;
  start(options);
  EventStreamClient slow, fast;
  ASSERT_EQ(slow.open(host->port(), "/events?token=" + host->token(), here(), 16 * 1024), 200u);
  ASSERT_EQ(fast.open(host->port(), "/events?token=" + host->token(), here()), 200u);
  ASSERT_TRUE(streams_become(2));

  // The fast page takes every round before the next is emitted; the slow one reads nothing
  // until the end, so everything beyond its socket buffers and its outbox's bound is skipped.
  constexpr size_t kRound = 50, kRounds = 200, kPad = 1024;
  size_t emitted = 0;
  std::vector<std::string> fast_seen;
  for (size_t r = 0; r < kRounds; ++r) {
    for (size_t i = 0; i < kRound; ++i) emit_log("flood", emitted++, kPad);
    // Keeps the emitter in step with the fast page: at most 50 lines are outstanding, below the
    // limit of 100, so it has no reason to skip.
    auto got = fast.read_until([&](const auto& seen) { return count_lines(seen) == kRound; });
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](const auto& s) { return s.starts_with("skipped:"); }));
    fast_seen.insert(fast_seen.end(), got.begin(), got.end());
  }
  EXPECT_EQ(count_lines(fast_seen), emitted);
  emit_event(ctx, "service-status", ServiceState{.service_id = "flood", .status = ServiceStatus::Stopped});

  const auto slow_seen = slow.read_until([](const auto& seen) {
    return !seen.empty() && seen.back() == "event:service-status:flood:stopped";
  });
  ASSERT_FALSE(slow_seen.empty());
  EXPECT_EQ(slow_seen.back(), "event:service-status:flood:stopped") << "a status is never skipped";
  size_t lines = 0, skipped = 0, next = 0;
  for (const auto& s : slow_seen) {
    // The prefix is 14 characters long, so the count starts there. After flood:119, a notice of
    // skipped:flood:30 moves next from 120 to 150, and the following line must be flood:150.
    if (s.starts_with("skipped:flood:")) {
      skipped += std::stoul(s.substr(14));
      next += std::stoul(s.substr(14));
    } else if (s.starts_with("flood:")) {
      // Cuts the number out between the 6 characters of the prefix and the first x of the padding:
      // flood:150xxx gives 9 - 6 = 3 characters, 150.
      EXPECT_EQ(s.substr(6, s.find('x') - 6), std::to_string(next)) << "in order, around what was skipped";
      ++next;
      ++lines;
    }
  }
  // Without a skip the sums below would hold trivially and the bound would go untested.
  EXPECT_GT(skipped, 0u);
  EXPECT_EQ(lines + skipped, emitted) << "every line is either there or counted";
  EXPECT_EQ(next, emitted);
}

TEST_F(WebHostTest, AClosedEventStreamIsForgotten) {
  start();
  EventStreamClient stream;
  ASSERT_EQ(stream.open(host->port(), "/events?token=" + host->token(), here()), 200u);
  ASSERT_TRUE(streams_become(1));
  const auto& fanout = dynamic_cast<const host::EventFanout&>(*host->events());
  ASSERT_EQ(fanout.attached(), 1u);
  stream.close();
  // The host notices the close in its own time, hence the wait. The fan-out is checked straight
  // afterwards, so it must have let go by the time the count drops.
  EXPECT_TRUE(streams_become(0));
  EXPECT_EQ(fanout.attached(), 0u);
}


}  // namespace
}  // namespace corvel::web
