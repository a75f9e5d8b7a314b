/*
 * Checks the event queue from both sides: tests deliver events as producers would, then take
 * batches as the main loop would and compare what comes out. Small limits are chosen per test so
 * that one rule at a time closes a batch, drops an event or triggers a wake-up. Most of the tests
 * run on one thread; one has several threads delivering while batches are being taken.
 */
#include "host/gtk/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "models/models.hpp"

namespace corvel::desktop {
namespace {

/// Every waiting batch, parsed.
std::vector<Json> drain(EventQueue& queue) {
  std::vector<Json> batches;
  while (auto batch = queue.take()) batches.push_back(Json::parse(*batch));
  return batches;
}

// A serial number as payload, so numbered(7) gives {"n":7} and a lost, repeated or reordered event
// shows up as a wrong n.
std::string numbered(int n) { return "{\"n\":" + std::to_string(n) + "}"; }

TEST(EventQueue, KeepsDeliveryOrderAcrossBatchesOfAtMostTheCap) {
  // The limits are, in order, events per batch, bytes per batch and bytes waiting; the droppable
  // kind keeps its default, "service-log". 250 short events come nowhere near 1 MiB, so only the
  // event count closes batches here.
  EventQueue queue(EventQueue::Limits{100, 1 << 20, 1 << 30});
  queue.listen("service-log");
  queue.listen("service-status");
  // Every fiftieth event is a status, so 0, 100 and 200 each open a batch: the two kinds must keep
  // their mutual order across batch borders too.
  for (int n = 0; n < 250; ++n) queue.deliver(n % 50 == 0 ? "service-status" : "service-log", numbered(n));

  // The first two batches were closed at 100 events each. The remaining 50 sit in the open batch,
  // which take() closes once no finished one is left.
  const auto batches = drain(queue);
  ASSERT_EQ(batches.size(), 3u);
  int next = 0;
  for (const Json& batch : batches) {
    ASSERT_TRUE(batch.is_array());
    EXPECT_LE(batch.size(), 100u);
    for (const Json& event : batch) {
      EXPECT_EQ(event.at("event"), next % 50 == 0 ? "service-status" : "service-log");
      EXPECT_EQ(event.at("payload").at("n"), next);
      ++next;
    }
  }
  EXPECT_EQ(next, 250);
  EXPECT_EQ(batches[0].size(), 100u);
  EXPECT_EQ(batches[2].size(), 50u);
}

TEST(EventQueue, ClosesABatchAtTheByteCapAndKeepsAnOversizedEventWhole) {
  EventQueue queue(EventQueue::Limits{1000, 4096, 1 << 30});
  queue.listen("service-log");
  const std::string line(1000, 'x');
  // Each line takes 1046 bytes in a batch: 11 for the name, 1011 for the payload and 24 for the
  // JSON around them. Three make 3138, and a fourth would reach 4184, past 4096, so the ten lines
  // split into 3, 3, 3 and 1.
  for (int n = 0; n < 10; ++n) queue.deliver("service-log", "{\"line\":\"" + line + "\"}");
  const std::string huge(20000, 'y');
  // The open batch holds one line, so it is closed first. The huge event then starts a batch of
  // its own, which is past the cap at once and closes too; the event after it opens the last
  // batch.
  queue.deliver("service-log", "{\"line\":\"" + huge + "\"}");
  queue.deliver("service-log", numbered(1));

  size_t events = 0;
  std::vector<std::string> texts;
  while (auto batch = queue.take()) texts.push_back(*batch);
  for (size_t i = 0; i < texts.size(); ++i) {
    const Json batch = Json::parse(texts[i]);
    events += batch.size();
    // Only a batch of one event may pass the cap.
    if (batch.size() > 1) {
      EXPECT_LE(texts[i].size(), 4096u) << "batch " << i;
    }
  }
  EXPECT_EQ(events, 12u);
  ASSERT_GE(texts.size(), 4u);
  // The huge event is the last but one delivered, and it travels alone, so its batch is the last
  // but one as well.
  EXPECT_EQ(Json::parse(texts[texts.size() - 2]).size(), 1u);
  EXPECT_NE(texts[texts.size() - 2].find(huge), std::string::npos);
}

TEST(EventQueue, EachThreadsEventsArriveInTheOrderItDeliveredThem) {
  EventQueue queue(EventQueue::Limits{64, 1 << 20, 1 << 30});
  queue.listen("service-log");
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n)
        queue.deliver("service-log", "{\"t\":" + std::to_string(t) + ",\"n\":" + std::to_string(n) + "}");
      ++finished;
    });
  }
  // The main loop's side, taking batches while the threads still deliver.
  std::vector<int> last(kThreads, -1);
  int seen = 0;
  for (;;) {
    // Read before draining, not after: if all threads had finished by then, the drain below sees
    // everything they delivered. Read afterwards, it could miss events delivered between the last
    // empty take() and the check.
    const bool all_done = finished.load() == kThreads;
    while (auto batch = queue.take()) {
      for (const Json& event : Json::parse(*batch)) {
        const int t = event["payload"]["t"];
        const int n = event["payload"]["n"];
        // Only the order within one thread is fixed; how the threads interleave is left open.
        // Starting from -1 makes 0 the first number expected.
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

TEST(EventQueue, OnlyEventsThePageListensToAreKept) {
  EventQueue queue;
  queue.deliver("service-status", numbered(0));  // before the page listens: dropped
  queue.listen("service-status");
  queue.deliver("service-status", numbered(1));
  queue.deliver("service-log", numbered(2));  // never listened to
  queue.listen("host-drop");
  queue.deliver("host-drop", "");  // an empty payload travels as null
  // Unlistening affects later deliveries only: event 1, already written into the batch, still
  // reaches the page.
  queue.unlisten("service-status");
  queue.deliver("service-status", numbered(3));
  EXPECT_TRUE(queue.listening("host-drop"));
  EXPECT_FALSE(queue.listening("service-status"));

  const auto batches = drain(queue);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], Json::parse(R"([{"event":"service-status","payload":{"n":1}},
                                        {"event":"host-drop","payload":null}])"));
}

TEST(EventQueue, ResetForANewPageDropsSubscriptionsAndWaitingEvents) {
  EventQueue queue(EventQueue::Limits{2, 1 << 20, 1 << 30});
  queue.listen("service-log");
  // With two events per batch, five leave two finished batches and one open one, so reset() has to
  // clear both places.
  for (int n = 0; n < 5; ++n) queue.deliver("service-log", numbered(n));
  queue.reset();
  EXPECT_FALSE(queue.take().has_value());
  // Dropped on arrival, because the subscription went with the reset.
  queue.deliver("service-log", numbered(5));
  EXPECT_FALSE(queue.take().has_value());
  queue.listen("service-log");
  queue.deliver("service-log", numbered(6));
  const auto batches = drain(queue);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0][0]["payload"]["n"], 6);
}

TEST(EventQueue, WakesOnceUntilTheQueueIsFoundEmpty) {
  EventQueue queue(EventQueue::Limits{2, 1 << 20, 1 << 30});
  queue.listen("service-log");
  int wakes = 0;
  queue.set_wake([&] { ++wakes; });
  for (int n = 0; n < 5; ++n) queue.deliver("service-log", numbered(n));
  EXPECT_EQ(wakes, 1);
  // Taking a batch does not rearm the wake-up; only a take() that finds nothing does.
  ASSERT_TRUE(queue.take().has_value());
  queue.deliver("service-log", numbered(5));  // the loop is still draining: no second wake
  EXPECT_EQ(wakes, 1);
  // Runs until take() returns nullopt, the call that rearms the wake-up.
  while (queue.take()) {
  }
  queue.deliver("service-log", numbered(6));
  EXPECT_EQ(wakes, 2);

  // Attaching a wake-up while events wait wakes at once, so nothing waits unseen.
  queue.set_wake(nullptr);
  queue.deliver("service-log", numbered(7));
  queue.set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 3);
}

TEST(EventQueue, BeyondTheWaitingBytesDropsOnlyLogLinesAndCountsThem) {
  EventQueue queue(EventQueue::Limits{10, 1 << 20, 2000});
  queue.listen("service-log");
  queue.listen("service-status");
  const std::string payload = "{\"line\":\"" + std::string(170, 'z') + "\"}";  // ~200 bytes as an event
  // An event is 216 bytes here. Nine make 1944; a tenth would reach 2160, past 2000, so 9 are kept
  // and 11 dropped.
  for (int n = 0; n < 20; ++n) queue.deliver("service-log", payload);
  // Its 58 bytes would bring the total to 2002, also past the limit, yet it is kept because its
  // name is not the droppable one.
  queue.deliver("service-status", "{\"status\":\"stopped\"}");
  const size_t dropped = queue.dropped();
  EXPECT_GE(dropped, 10u);
  EXPECT_LT(dropped, 20u);
  size_t kept = 0;
  Json last;
  for (const Json& batch : drain(queue)) {
    kept += batch.size();
    last = batch.back();
  }
  EXPECT_EQ(kept + dropped, 21u);
  EXPECT_EQ(last["event"], "service-status") << "a status is never dropped";
  // Once taken, the room is free again.
  queue.deliver("service-log", payload);
  // The count is a running total that taking does not lower; that it stays the same shows the new
  // line was accepted.
  EXPECT_EQ(queue.dropped(), dropped);
  EXPECT_EQ(drain(queue).size(), 1u);
}

}  // namespace
}  // namespace corvel::desktop
