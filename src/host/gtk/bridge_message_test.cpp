/*
 * Checks `parse_bridge_message` on both sides: well-formed messages must give the right variant
 * with its fields, and malformed ones must give the exact error text. The two functions that build
 * scripts are not exercised here.
 */
#include "host/gtk/bridge_message.hpp"

#include <gtest/gtest.h>

namespace corvel::desktop {
namespace {

TEST(BridgeMessage, ReadsCallsAndSubscriptions) {
  auto call = parse_bridge_message(R"({"page":"p1","cmd":"start_service","args":{"serviceId":"s1"}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->page, "p1");
  // `std::get` throws if the variant holds another kind, so it also checks that the message was
  // read as a call.
  const auto& c = std::get<CallMessage>(call->body);
  EXPECT_EQ(c.cmd, "start_service");
  EXPECT_EQ(c.args, Json::parse(R"({"serviceId":"s1"})"));

  // Absent or null args are an empty object; other shapes reach the decoder as sent.
  for (const char* text : {R"({"page":"p","cmd":"list_projects"})", R"({"page":"p","cmd":"list_projects","args":null})"}) {
    auto bare = parse_bridge_message(text);
    ASSERT_TRUE(bare) << text;
    EXPECT_EQ(std::get<CallMessage>(bare->body).args, Json::object()) << text;
  }
  // An array is no argument object, yet the parser lets it through unchanged.
  auto listed = parse_bridge_message(R"({"page":"p","cmd":"x","args":[1]})");
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::get<CallMessage>(listed->body).args, Json::parse("[1]"));

  auto listen = parse_bridge_message(R"({"page":"p2","listen":"service-log"})");
  ASSERT_TRUE(listen);
  EXPECT_EQ(std::get<ListenMessage>(listen->body).event, "service-log");
  auto unlisten = parse_bridge_message(R"({"page":"p2","unlisten":"host-drop"})");
  ASSERT_TRUE(unlisten);
  EXPECT_EQ(std::get<UnlistenMessage>(unlisten->body).event, "host-drop");
  // The count has to arrive as an unsigned JSON number; the table below has the forms that are
  // refused.
  auto ready = parse_bridge_message(R"({"page":"p2","ready":12})");
  ASSERT_TRUE(ready);
  EXPECT_EQ(std::get<ReadyMessage>(ready->body).batches, 12U);
}

TEST(BridgeMessage, RejectsWhatTheBridgeNeverSends) {
  // The rows follow the order of the parser's checks. A missing or numeric "page" is reported
  // before "cmd" is looked at. A null "listen" still counts as present, so its error is about the
  // type and not about the kind of message. A message with nothing but a page passes the earlier
  // checks and ends in the last error.
  const std::pair<const char*, const char*> cases[] = {
      {"", "bridge message is not JSON"},
      {"{\"page\":", "bridge message is not JSON"},
      {R"(["list_projects"])", "bridge message is not a JSON object"},
      {R"({"cmd":"list_projects"})", "bridge message needs a string \"page\""},
      {R"({"page":7,"cmd":"list_projects"})", "bridge message needs a string \"page\""},
      {R"({"page":"p","cmd":7})", "bridge message needs a string \"cmd\""},
      {R"({"page":"p","listen":null})", "bridge message needs a string \"listen\""},
      {R"({"page":"p","ready":-1})", "bridge message needs a count \"ready\""},
      {R"({"page":"p","ready":"3"})", "bridge message needs a count \"ready\""},
      {R"({"page":"p","ready":1.5})", "bridge message needs a count \"ready\""},
      {R"({"page":"p"})", "bridge message is neither a call nor a subscription"},
  };
  for (const auto& [text, error] : cases) {
    auto message = parse_bridge_message(text);
    // Stops here if the text was accepted, because there would be no error to read on the next
    // line.
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error(), error) << text;
  }
}

}  // namespace
}  // namespace corvel::desktop
