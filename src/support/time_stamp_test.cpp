/*
 * Checks the text against fixed moments, and the current time against a pattern, since its value
 * can't be known beforehand.
 */
#include "support/time_stamp.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace corvel {
namespace {

TEST(TimeStamp, UsesFewestFractionDigitsAndNumericZeroOffset) {
  const struct {
    long ns;
    const char* text;
  } cases[] = {
      {0, "2024-02-29T23:59:07+00:00"},
      {500000000, "2024-02-29T23:59:07.500+00:00"},
      {1000, "2024-02-29T23:59:07.000001+00:00"},
      {123456000, "2024-02-29T23:59:07.123456+00:00"},
      {1, "2024-02-29T23:59:07.000000001+00:00"},
      {999999999, "2024-02-29T23:59:07.999999999+00:00"},
  };
  // 1709251147 is 23:59:07 UTC on a leap day, so the month and day are checked along with the
  // fraction.
  for (const auto& c : cases) EXPECT_EQ(format_time_stamp(timespec{1709251147, c.ns}), c.text);
}

TEST(TimeStamp, APlannedMomentKeepsWholeMilliseconds) {
  using std::chrono::system_clock;
  // The 999 microseconds past 500 ms must be cut off, not rounded up to .501 or shown as six
  // digits.
  const auto at = system_clock::time_point(std::chrono::seconds(1709251147)) + std::chrono::microseconds(500999);
  EXPECT_EQ(time_stamp_at(at), "2024-02-29T23:59:07.500+00:00");
  EXPECT_EQ(time_stamp_at(system_clock::time_point(std::chrono::seconds(1709251147))), "2024-02-29T23:59:07+00:00");
}

TEST(TimeStamp, NowMatchesTheStoredPattern) {
  const std::regex pattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  // regex_match needs the whole text to fit, so a fraction of any other length fails.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(std::regex_match(time_stamp_now(), pattern));
}

}  // namespace
}  // namespace corvel
