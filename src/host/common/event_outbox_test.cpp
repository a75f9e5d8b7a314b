/*
 * Drives the outbox and the fan-out through their public calls and checks what a page would
 * receive. read_lines() delivers one read, and flatten() parses a batch into tagged strings, so
 * order, skip counts and content are compared as plain lists. take_all() drains an outbox until
 * take() returns nothing. Each test picks its limits, in the order batch bytes, waiting lines,
 * waiting line bytes, so that only the bound it is about comes into play.
 */
#include "host/common/event_outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/json.hpp"

namespace corvel::host {
namespace {

std::vector<std::string> numbered_lines(int from, int to) {
  std::vector<std::string> lines;
  for (int n = from; n <= to; ++n) lines.push_back(std::to_string(n));
  return lines;
}

// The outbox copies the text during the call, so callers may pass temporaries.
void read_lines(EventOutbox& outbox, const std::string& service, const std::vector<std::string>& lines) {
  outbox.deliver_logs(LogLines{service, "stdout", "2026-01-01T00:00:00+00:00", lines});
}

/// Everything a page would see, flattened in order: "s:{name}:{payload}" for events,
/// "skip:{service}:{n}" and "{service}:{line}" for line groups.
std::vector<std::string> flatten(const std::string& batch) {
  std::vector<std::string> seen;
  for (const Json& item : Json::parse(batch)) {
    if (item.contains("event")) {
      // The payload is dumped compactly, so an expectation reads e:service-status:{"round":3}.
      seen.push_back("e:" + item.at("event").get<std::string>() + ":" + item.at("payload").dump());
      continue;
    }
    const Json& log = item.at("log");
    const std::string service = log.at("serviceId");
    // Both are the fixed values of read_lines(); a test that builds its own LogLines must use the
    // same ones.
    EXPECT_EQ(log.at("stream"), "stdout");
    EXPECT_EQ(log.at("timestamp"), "2026-01-01T00:00:00+00:00");
    // Pushed before the lines, so a comparison also checks where the gap is reported.
    if (log.contains("skipped")) seen.push_back("skip:" + service + ":" + log.at("skipped").dump());
    for (const Json& line : log.at("lines")) seen.push_back(service + ":" + line.get<std::string>());
  }
  return seen;
}

std::vector<std::string> take_all(EventOutbox& outbox, size_t* batches = nullptr) {
  std::vector<std::string> seen;
  while (auto batch = outbox.take()) {
    if (batches) ++*batches;
    for (auto& s : flatten(*batch)) seen.push_back(std::move(s));
  }
  return seen;
}

TEST(EventOutbox, KeepsEmissionOrderAcrossBoundedBatches) {
  // Each service gets 1000 lines in all, far below the line bound, so only the batch cap acts.
  EventOutbox outbox(EventOutbox::Limits{1024, 100000, 1 << 30});
  outbox.listen_all();
  std::vector<std::string> expected;
  int n = 0;
  for (int round = 0; round < 20; ++round) {
    auto lines = numbered_lines(n, n + 99);  // a read large enough to split across batches
    n += 100;
    read_lines(outbox, round % 2 ? "a" : "b", lines);
    for (const auto& line : lines) expected.push_back(std::string(round % 2 ? "a" : "b") + ":" + line);
    outbox.deliver("service-status", "{\"round\":" + std::to_string(round) + "}");
    expected.push_back("e:service-status:{\"round\":" + std::to_string(round) + "}");
  }
  std::vector<std::string> seen;
  size_t batches = 0;
  while (auto batch = outbox.take()) {
    ++batches;
    // An item may start at 1023 bytes; a group's opening, one line and the closing brackets add
    // about 100 more, within the 192 allowed.
    EXPECT_LT(batch->size(), 1024u + 192u) << "a batch stops at its cap, give or take one item";
    for (auto& s : flatten(*batch)) seen.push_back(std::move(s));
  }
  EXPECT_EQ(seen, expected);
  // The 2000 numbers have 6890 digits and about 3 more bytes each for quotes and comma, near 12900
  // bytes: over ten batches even before the group openings.
  EXPECT_GT(batches, 10u);
  EXPECT_EQ(outbox.waiting_bytes(), 0u);
}

TEST(EventOutbox, EachThreadsLinesArriveInOrderWhileTheHostTakes) {
  // Generous bounds: nothing is skipped, so every line must arrive, in its thread's order.
  EventOutbox outbox(EventOutbox::Limits{2048, 1 << 20, 1 << 30});
  outbox.listen_all();
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; n += 10) read_lines(outbox, std::to_string(t), numbered_lines(n, n + 9));
      ++finished;
    });
  }
  // The host's side, taking batches while the threads still deliver.
  std::vector<int> last(kThreads, -1);
  int seen = 0;
  for (;;) {
    // Read before draining. If it were read afterwards, a thread could deliver its last lines
    // between the empty take() and the check, and the loop would end without them.
    const bool all_done = finished.load() == kThreads;
    while (auto batch = outbox.take()) {
      for (const auto& item : flatten(*batch)) {
        const int t = std::stoi(item.substr(0, item.find(':')));
        const int n = std::stoi(item.substr(item.find(':') + 1));
        // Expecting exactly the next number catches lost, repeated and reordered lines alike.
        ASSERT_EQ(n, last[t] + 1) << "thread " << t;
        last[t] = n;
        ++seen;
      }
    }
    if (all_done) break;
    std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen, kThreads * kEach);
}

TEST(EventOutbox, SkipsAServicesOldestWaitingLinesAndSaysHowManyWhereTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> reads;  // each read of service "a", a status after the first
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"under the bound", {{"1", "2"}, {"3"}}, {"a:1", "a:2", "e:service-status:{}", "a:3"}},
      {"two reads past the bound",
       {{"1", "2", "3"}, {"4", "5", "6", "7"}},
       {"e:service-status:{}", "skip:a:3", "a:4", "a:5", "a:6", "a:7"}},
      {"part of the first read skipped",
       {{"1", "2", "3"}, {"4", "5"}},
       {"skip:a:1", "a:2", "a:3", "e:service-status:{}", "a:4", "a:5"}},
      {"one read longer than the bound",
       {{"0"}, {"1", "2", "3", "4", "5", "6"}},
       {"e:service-status:{}", "skip:a:3", "a:3", "a:4", "a:5", "a:6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventOutbox outbox(EventOutbox::Limits{1 << 20, 4, 1 << 30});
    outbox.listen_all();
    for (size_t i = 0; i < c.reads.size(); ++i) {
      read_lines(outbox, "a", c.reads[i]);
      // The status sits between the reads, so the expected lists show which read reports the
      // count.
      if (i == 0) outbox.deliver("service-status", "{}");
    }
    EXPECT_EQ(take_all(outbox), c.expected);
  }
}

TEST(EventOutbox, AReadPartlySentThenPartlySkippedKeepsItsCounts) {
  // A small cap sends one line of the read per batch; what arrives next skips from the middle of
  // the same read.
  EventOutbox outbox(EventOutbox::Limits{60, 4, 1 << 30});
  outbox.listen_all();
  read_lines(outbox, "a", {"one", "two", "three", "four"});
  auto first = outbox.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(flatten(*first), (std::vector<std::string>{"a:one"}));
  // Three lines still wait and two arrive, one over the bound of 4, so "two" is skipped.
  read_lines(outbox, "a", {"five", "six"});
  // What waits is "three" to "six", each with its quotes and separator.
  EXPECT_EQ(outbox.waiting_bytes(), std::string("threefourfivesix").size() + 4 * 4);
  EXPECT_EQ(take_all(outbox), (std::vector<std::string>{"skip:a:1", "a:three", "a:four", "a:five", "a:six"}));
  EXPECT_EQ(outbox.waiting_bytes(), 0u);
  EXPECT_EQ(outbox.skipped_lines(), 1u);
}

TEST(EventOutbox, AFloodedServiceNeitherCostsOthersTheirLinesNorLosesStatuses) {
  // Each loud read is exactly the bound, so it pushes out the whole read before it and leaves a
  // dead entry; the sweep of dead entries runs many times here.
  EventOutbox outbox(EventOutbox::Limits{1 << 16, 100, 1 << 30});
  outbox.listen_all();
  read_lines(outbox, "quiet", {"hello"});
  for (int read = 0; read < 10000; ++read) {
    read_lines(outbox, "loud", numbered_lines(read * 100, read * 100 + 99));
    if (read % 1000 == 0) outbox.deliver("service-status", "{\"read\":" + std::to_string(read) + "}");
  }
  // A page that never read: what waits is the bound, not the flood.
  EXPECT_LT(outbox.waiting_bytes(), 100u * 16 + 4096);
  // 10000 reads of 100 lines, less the 100 still waiting.
  EXPECT_EQ(outbox.skipped_lines(), 1000000u - 100u);

  const auto seen = take_all(outbox);
  std::vector<std::string> statuses;
  size_t loud_lines = 0;
  for (const auto& s : seen) {
    if (s.starts_with("e:")) statuses.push_back(s);
    if (s.starts_with("loud:")) ++loud_lines;
  }
  // One status for each of the reads 0, 1000, up to 9000.
  EXPECT_EQ(statuses.size(), 10u);
  EXPECT_EQ(statuses.front(), "e:service-status:{\"read\":0}");
  // The bound is per service, so the first line delivered outlives the flood of the other one.
  EXPECT_EQ(seen.front(), "quiet:hello");
  EXPECT_EQ(loud_lines, 100u);
  EXPECT_EQ(seen.back(), "loud:999999") << "the newest lines are the ones kept";
  const auto skip = std::find(seen.begin(), seen.end(), "skip:loud:999900");
  EXPECT_NE(skip, seen.end()) << "one count for everything skipped, before the kept lines";
  EXPECT_EQ(outbox.waiting_bytes(), 0u);
}

TEST(EventOutbox, BoundsWaitingBytesOfLongLines) {
  // A line costs 3000 + 4 bytes: three take 9012 and fit in 10000, a fourth would make 12016.
  EventOutbox outbox(EventOutbox::Limits{1 << 20, 1000, 10000});
  outbox.listen_all();
  for (int i = 0; i < 10; ++i) read_lines(outbox, "a", {std::string(3000, static_cast<char>('a' + i))});
  EXPECT_LE(outbox.waiting_bytes(), 10000u);
  const auto seen = take_all(outbox);
  // One skip count of 7 and the last three lines, h to j.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "skip:a:7");
  EXPECT_EQ(seen[3], "a:" + std::string(3000, 'j'));
  // A single line longer than the bound still goes: skipping it would show nothing at all.
  read_lines(outbox, "a", {std::string(20000, 'z')});
  EXPECT_EQ(take_all(outbox), std::vector<std::string>{"a:" + std::string(20000, 'z')});
}

TEST(EventOutbox, SkipCountsDoNotRepeatAndLinesAreValidJson) {
  EventOutbox outbox(EventOutbox::Limits{1 << 20, 2, 1 << 30});
  outbox.listen_all();
  read_lines(outbox, "a", {"1", "2", "3"});
  EXPECT_EQ(take_all(outbox), (std::vector<std::string>{"skip:a:1", "a:2", "a:3"}));
  // These need escaping or are not ASCII; parsing the batch must give back the same bytes. No skip
  // is expected, as the earlier count was already reported.
  read_lines(outbox, "a", {"quote \" backslash \\ tab \t", "\xc3\xa9t\xc3\xa9"});
  EXPECT_EQ(take_all(outbox), (std::vector<std::string>{"a:quote \" backslash \\ tab \t", "a:\xc3\xa9t\xc3\xa9"}));
}

TEST(EventOutbox, DeliversOnlyWhatThePageListensTo) {
  EventOutbox outbox;
  outbox.listen("service-status");
  EXPECT_TRUE(outbox.listening("service-status"));
  EXPECT_FALSE(outbox.listening("service-log"));
  outbox.deliver("service-status", "{}");
  outbox.deliver("host-drop", "{}");
  read_lines(outbox, "a", {"not listened"});
  EXPECT_EQ(take_all(outbox), std::vector<std::string>{"e:service-status:{}"});
  // Subscribing later does not bring back the line dropped above, as it was never queued.
  outbox.listen("service-log");
  outbox.unlisten("service-status");
  outbox.deliver("service-status", "{}");
  read_lines(outbox, "a", {"x"});
  EXPECT_EQ(take_all(outbox), std::vector<std::string>{"a:x"});
  outbox.reset();
  // reset() also removed the subscriptions, so this read is not queued.
  read_lines(outbox, "a", {"after reset"});
  EXPECT_EQ(outbox.take(), std::nullopt);
}

TEST(EventOutbox, WakesOnceUntilTakeFindsNothingLeft) {
  // At 64 bytes the first batch holds the status and one line, so 49 lines still wait after one
  // take().
  EventOutbox outbox(EventOutbox::Limits{64, 100, 1 << 30});
  outbox.listen_all();
  int wakes = 0;
  outbox.set_wake([&] { ++wakes; });
  outbox.deliver("service-status", "{}");
  read_lines(outbox, "a", numbered_lines(1, 50));
  EXPECT_EQ(wakes, 1);
  ASSERT_TRUE(outbox.take());  // something still waits: no new wake needed
  outbox.deliver("service-status", "{}");
  EXPECT_EQ(wakes, 1);
  // Emptying the queue re-arms the wake, so the next delivery calls it again.
  take_all(outbox);
  outbox.deliver("service-status", "{}");
  EXPECT_EQ(wakes, 2);
  // A wake set while events wait is called at once.
  int late = 0;
  outbox.set_wake([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(EventFanout, GivesEveryAttachedOutboxItsOwnCopy) {
  EventFanout fanout;
  // A bound of one line here and the defaults in the other show that each outbox skips on its own.
  auto first = std::make_shared<EventOutbox>(EventOutbox::Limits{1 << 20, 1, 1 << 30});
  auto second = std::make_shared<EventOutbox>();
  first->listen_all();
  second->listen_all();
  fanout.attach(first);
  fanout.attach(second);
  fanout.deliver_logs(LogLines{"a", "stdout", "2026-01-01T00:00:00+00:00", numbered_lines(1, 3)});
  fanout.deliver("service-status", "{}");
  EXPECT_EQ(take_all(*first), (std::vector<std::string>{"skip:a:2", "a:3", "e:service-status:{}"}));
  EXPECT_EQ(take_all(*second), (std::vector<std::string>{"a:1", "a:2", "a:3", "e:service-status:{}"}));
  fanout.detach(first.get());
  fanout.deliver("service-status", "{}");
  // It was drained above, so anything found now would have come through the fan-out after
  // detach().
  EXPECT_EQ(first->take(), std::nullopt);
  EXPECT_EQ(fanout.attached(), 1u);
}

}  // namespace
}  // namespace corvel::host
