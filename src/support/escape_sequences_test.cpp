/*
 * Runs without_escape_sequences over a table of terminal lines, including ones that end in the
 * middle of a sequence.
 */
#include "support/escape_sequences.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

// In "\x1b(Bboxed" only the first B belongs to the sequence, so "boxed" must survive whole.
TEST(EscapeSequences, LeaveTheTextAReaderSees) {
  const struct {
    std::string_view line;
    std::string_view plain;
  } cases[] = {
      {"plain text", "plain text"},
      {"\x1b[32mready\x1b[0m in 300 ms", "ready in 300 ms"},
      {"\x1b[1;38;5;208mVITE\x1b[39m v5", "VITE v5"},
      {"\x1b]8;;http://x\x07link\x1b]8;;\x07", "link"},
      {"\x1b]0;title\x1b\\after", "after"},
      {"\x1b(Bboxed", "boxed"},
      {"cut at the end \x1b[3", "cut at the end "},
      {"lone escape \x1b", "lone escape "},
  };
  for (const auto& c : cases) EXPECT_EQ(without_escape_sequences(c.line), c.plain) << c.line;
}

}  // namespace
}  // namespace corvel
