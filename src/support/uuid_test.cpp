/*
 * Checks that new identifiers pass the validator and differ from one another.
 */
#include "support/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvel {
namespace {

TEST(Uuid, NewIdentifiersAreCanonicalVersion4AndDistinct) {
  // A repeated identifier would leave the set smaller than the 2000 made.
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto id = new_uuid_v4();
    ASSERT_TRUE(is_uuid_v4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_FALSE(is_uuid_v4("6F9619FF-8B86-4011-B42D-00C04FC964FF"));  // upper case
  EXPECT_FALSE(is_uuid_v4("6f9619ff-8b86-1011-b42d-00c04fc964ff"));  // version 1
}

}  // namespace
}  // namespace corvel
