/*
 * Runs each byte string through both is_valid_utf8 and lossy_utf8, then tries trimming with spaces
 * of one, two and three bytes.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(Utf8, ValidatesAndReplacesIllFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ascii text that is longer than eight bytes", true, "plain ascii text that is longer than eight bytes"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + fffd + "b"},
      {"\xC0\xAF", false, fffd + fffd},                   // overlong
      {"\xED\xA0\x80", false, fffd + fffd + fffd},        // surrogate
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"abc\xE2\x82", false, "abc" + fffd},               // truncated at the end
      {"\xE2\x82x", false, fffd + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    // Valid input must come back unchanged; otherwise the number of U+FFFD shows how many bytes
    // each replacement covered.
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_space(" \t\r\n\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\n"), "x y");
  // An em space and a newline leave nothing between the ends.
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x83\n"), "");
  // The lone FF is neither trimmed as space nor replaced.
  EXPECT_EQ(trim_unicode_space("\xFF "), "\xFF");
}

}  // namespace
}  // namespace corvel
