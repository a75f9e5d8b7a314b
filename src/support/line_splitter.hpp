#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

/// The longest line delivered in one piece by default; longer output is cut into pieces this long.
inline constexpr size_t kMaxLogLine = 1 << 20;

/// Splits a stream's bytes into lines: LF ends a line and a CR before it goes too; a line longer
/// than the limit is delivered in pieces of at most that length (cut between characters);
/// ill-formed UTF-8 is replaced by U+FFFD.
class LineSplitter {
 public:
  explicit LineSplitter(size_t max_line = kMaxLogLine) : max_line_(max_line) {}
  /// Appends every line that the bytes complete.
  void feed(std::string_view bytes, std::vector<std::string>& lines);
  /// At end of stream: appends the last line if it had no line feed.
  void finish(std::vector<std::string>& lines);

 private:
  /// Delivers whole pieces of the pending text while it is longer than a line may be.
  void cut_pieces(std::vector<std::string>& lines, bool line_end_may_follow);

  std::string pending_;
  size_t max_line_;
};

}  // namespace corvel
