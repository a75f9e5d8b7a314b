#include "support/json.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(Json, StrictParserRejectsDuplicateKeysAndTrailingText) {
  EXPECT_TRUE(parse_json_strict(" [ {\"a\":1,\"b\":{\"a\":2}} ] \n"));
  auto dup = parse_json_strict(R"([{"id":"x","name":"n","id":"y"}])");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `id`"), std::string::npos);
  EXPECT_FALSE(parse_json_strict(R"([{"env":{"A":"1","A":"2"}}])"));
  EXPECT_FALSE(parse_json_strict("[] []"));
  EXPECT_FALSE(parse_json_strict("[] x"));
}

}  // namespace
}  // namespace corvel
