/*
 * Checks that LineSplitter delivers the same lines however the input is cut into chunks, and that
 * overlong lines come out in pieces. Each run uses a fresh splitter, feeds it every chunk in order
 * and then calls finish, without which a last line lacking a line feed would stay pending.
 */
#include "support/line_splitter.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(LineSplitter, ChunkBoundariesDoNotMatter) {
  const std::string input = "alpha\r\nbeta\n\ngamma \xE2\x82\xAC\ntail";
  const std::vector<std::string> expected = {"alpha", "beta", "", "gamma \xE2\x82\xAC", "tail"};
  // Sizes from one byte to the whole input put cuts inside the three-byte character and between CR
  // and LF.
  for (size_t chunk = 1; chunk <= input.size(); ++chunk) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (size_t i = 0; i < input.size(); i += chunk) splitter.feed(std::string_view(input).substr(i, chunk), lines);
    splitter.finish(lines);
    EXPECT_EQ(lines, expected) << "chunk " << chunk;
  }
}

TEST(LineSplitter, LongLinesAreCutIntoPiecesAndTheLineEndIsNeverAPiece) {
  const std::string mib(kMaxLogLine, 'x');
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"exactly the limit, CR LF", mib + "\r\n", {mib}},
      {"exactly the limit, LF", mib + "\n", {mib}},
      {"twice the limit, CR LF", mib + mib + "\r\nnext\n", {mib, mib, "next"}},
      {"one over the limit, CR LF", mib + "y\r\n", {mib, "y"}},
      {"CR not followed by LF is content", mib + "\rz\n", {mib, "\rz"}},
      {"CR at the end of the stream is content", mib + "\r", {mib, "\r"}},
      {"limit without a line end", mib, {mib}},
  };
  // Whole, in the reader's 64 KiB reads, and cut right between the CR and the LF.
  for (const auto& c : cases) {
    const size_t cr = c.input.find('\r');
    // An input without a CR leaves the third list empty and is simply fed whole again.
    std::vector<std::vector<size_t>> splits = {{}, {}, {}};
    // The limit is 16 times 65536, so for "exactly the limit, CR LF" the last cut falls right
    // before the CR.
    for (size_t at = 65536; at < c.input.size(); at += 65536) splits[1].push_back(at);
    if (cr != std::string::npos) splits[2] = {cr + 1};
    for (const auto& cuts : splits) {
      SCOPED_TRACE(c.name + ", " + std::to_string(cuts.size()) + " cuts");
      LineSplitter splitter;
      std::vector<std::string> lines;
      size_t from = 0;
      for (size_t at : cuts) {
        splitter.feed(std::string_view(c.input).substr(from, at - from), lines);
        from = at;
      }
      splitter.feed(std::string_view(c.input).substr(from), lines);
      splitter.finish(lines);
      ASSERT_EQ(lines.size(), c.lines.size());
      // Compared inside EXPECT_TRUE so that a failure prints a length rather than a mebibyte of
      // text.
      for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i] == c.lines[i]) << "line " << i << " has " << lines[i].size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace corvel
