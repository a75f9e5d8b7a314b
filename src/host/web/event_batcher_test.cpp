#include "host/web/event_batcher.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace corvel::web {
namespace {

TEST(WebEventBatcher, WritesEventsIntoCappedArraysInDeliveryOrder) {
  EventBatcher batcher({.max_events = 1000, .max_bytes = 1024, .max_waiting_messages = 1000});
  std::atomic<int> wakes = 0;
  batcher.attach([&] { ++wakes; });
  batcher.set_listening(true);
  const std::string payload = R"({"line":")" + std::string(80, 'x') + R"("})";
  for (int i = 0; i < 100; ++i) batcher.deliver(i % 2 ? "service-log" : "odd \"name\"", payload);
  // One wake-up for the lot: the host's loop is not flooded with one task per event.
  EXPECT_EQ(wakes, 1);

  const auto messages = batcher.take();
  ASSERT_GT(messages.size(), 1u);
  int seen = 0;
  for (const auto& text : messages) {
    const Json message = Json::parse(text);
    ASSERT_TRUE(message.is_array());
    // Closed once the byte limit is reached, so never more than one event beyond it.
    EXPECT_LT(text.size(), 1024 + payload.size() + 64);
    for (const auto& event : message) {
      EXPECT_EQ(event["event"], seen % 2 ? "service-log" : "odd \"name\"");
      EXPECT_EQ(event["payload"], Json::parse(payload));
      ++seen;
    }
  }
  EXPECT_EQ(seen, 100);
  EXPECT_TRUE(batcher.take().empty());
  batcher.deliver("service-log", "{}");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(batcher.take(), std::vector<std::string>{R"([{"event":"service-log","payload":{}}])"});
}

TEST(WebEventBatcher, WakesAgainWhenHeldBackMessagesReachTheirLimit) {
  EventBatcher batcher({.max_events = 2, .max_bytes = 1 << 20, .max_waiting_messages = 3});
  int wakes = 0;
  batcher.attach([&] { ++wakes; });
  batcher.set_listening(true);
  // The host was woken once and chose not to take anything yet.
  for (int i = 0; i < 5; ++i) batcher.deliver("service-log", std::to_string(i));
  EXPECT_EQ(wakes, 1);
  batcher.deliver("service-log", "5");  // the third full message
  EXPECT_EQ(wakes, 2);
  for (int i = 6; i < 9; ++i) batcher.deliver("service-log", std::to_string(i));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(batcher.ready_messages(), 4u);
  EXPECT_EQ(batcher.take().size(), 5u);
}

TEST(WebEventBatcher, DropsEventsWhileNobodyListens) {
  EventBatcher batcher;
  int wakes = 0;
  batcher.deliver("service-log", "{}");  // not attached
  batcher.attach([&] { ++wakes; });
  batcher.deliver("service-log", "{}");  // nobody listening
  batcher.set_listening(true);
  batcher.deliver("service-log", "1");
  batcher.detach();
  batcher.deliver("service-log", "2");  // detached
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(batcher.take().empty()) << "detaching discards what waited";
}

}  // namespace
}  // namespace corvel::web
