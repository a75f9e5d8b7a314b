/*
 * Checks the strict parser's refusals and the string literals that json_text writes for awkward
 * bytes.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(Json, StrictParserRejectsDuplicateKeysAndTrailingText) {
  // The same key at two depths is allowed; only a repeat within one object is refused.
  EXPECT_TRUE(parse_json_strict(" [ {\"a\":1,\"b\":{\"a\":2}} ] \n"));
  auto dup = parse_json_strict(R"([{"id":"x","name":"n","id":"y"}])");
  ASSERT_FALSE(dup);
  // The repeated keys are not adjacent, so the check must remember earlier ones.
  EXPECT_NE(dup.error().find("duplicate field `id`"), std::string::npos);
  EXPECT_FALSE(parse_json_strict(R"([{"env":{"A":"1","A":"2"}}])"));
  EXPECT_FALSE(parse_json_strict("[] []"));
  EXPECT_FALSE(parse_json_strict("[] x"));
}

TEST(Json, TextAlwaysBecomesAValidStringLiteral) {
  const struct {
    std::string text;
    std::string literal;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c\n\x01", "\"a\\\"b\\\\c\\n\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      // A cut multi-byte character and a stray byte each read as U+FFFD.
      {"ab\xc3", "\"ab\xef\xbf\xbd\""},
      {"\xff/x", "\"\xef\xbf\xbd/x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(json_text(c.text), c.literal);
    // Parsing the output back proves it valid, since Json::parse throws on malformed text.
    EXPECT_EQ(Json::parse(json_text(c.text)).get<std::string>(), Json::parse(c.literal).get<std::string>());
  }
}

}  // namespace
}  // namespace corvel
