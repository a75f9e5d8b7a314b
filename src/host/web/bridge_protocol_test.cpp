/*
 * Checks parse_bridge_request with a table of messages, each reduced to one outcome string, and
 * reply_text mostly against exact texts, so that key order and spacing count too.
 */
#include "host/web/bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace corvel::web {
namespace {

TEST(BridgeProtocol, ReadsCallsRefusesNamelessOnesAndRejectsWhatHasNoId) {
  struct Case {
    const char* text;
    const char* outcome;  // "call id cmd args", "refuse id", or "reject"
  };
  // Ids may be a whole number, a string or a fraction and must come back as dumped, quotes
  // included. A null or object id is rejected even with a good command, and so is a valid call
  // wrapped in an array.
  const Case cases[] = {
      {R"({"id":1,"cmd":"list_projects"})", "call 1 list_projects {}"},
      {R"({"id":"a","cmd":"stop_service","args":{"serviceId":"s"}})", R"(call "a" stop_service {"serviceId":"s"})"},
      {R"({"id":2.5,"cmd":"x","args":[1]})", "call 2.5 x [1]"},
      {R"({"id":5})", "refuse 5"},
      {R"({"id":6,"cmd":42})", "refuse 6"},
      {R"({"cmd":"list_projects"})", "reject"},
      {R"([{"id":1,"cmd":"list_projects"}])", "reject"},
      {R"({"id":{"n":1},"cmd":"list_projects"})", "reject"},
      {R"({"id":null,"cmd":"list_projects"})", "reject"},
      {"not json", "reject"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_bridge_request(c.text);
    // Stays "reject" when the parser returns nullopt.
    std::string outcome = "reject";
    if (parsed) {
      if (const auto* call = std::get_if<BridgeCall>(&*parsed))
        outcome = "call " + call->id + " " + call->cmd + " " + call->args.dump();
      else
        outcome = "refuse " + std::get<BridgeRefusal>(*parsed).id;
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(BridgeProtocol, RepliesCarryTheValueOrTheErrorAsValidText) {
  EXPECT_EQ(reply_text("7", CommandReply{true, "[1,2]"}), R"({"id":7,"ok":true,"value":[1,2]})");
  EXPECT_EQ(reply_text("\"x\"", CommandReply{true, ""}), R"({"id":"x","ok":true,"value":null})");
  EXPECT_EQ(reply_text("8", CommandReply{false, "bad \"thing\"\n"}), R"({"id":8,"ok":false,"error":"bad \"thing\"\n"})");
  // The byte E9 starts a UTF-8 sequence that never continues. The reply must still parse, with
  // that byte replaced by U+FFFD, which is EF BF BD in UTF-8.
  const Json invalid = Json::parse(reply_text("9", CommandReply{false, "caf\xe9"}));
  EXPECT_EQ(invalid.at("error"), "caf\xef\xbf\xbd");
}

}  // namespace
}  // namespace corvel::web
