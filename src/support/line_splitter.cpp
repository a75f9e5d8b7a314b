#include "support/line_splitter.hpp"

#include "support/utf8.hpp"

namespace corvel {
namespace {

// The length of the longest prefix of s, at most max, that does not end inside a UTF-8 sequence.
size_t character_boundary(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t cut = max;
  for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut == 0 ? max : cut;
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    if (pending_.empty() && lf != std::string_view::npos && lf <= max_line_) {
      // The common case: a whole line inside this chunk.
      std::string_view line = bytes.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(lossy_utf8(line));
      bytes.remove_prefix(lf + 1);
      continue;
    }
    pending_.append(bytes.substr(0, lf));
    cut_pieces(lines, true);
    if (lf == std::string_view::npos) return;
    bytes.remove_prefix(lf + 1);
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    lines.push_back(lossy_utf8(pending_));
    pending_.clear();
  }
}

void LineSplitter::cut_pieces(std::vector<std::string>& lines, bool line_end_may_follow) {
  // A carriage return at the very end may belong to the line end (it does when a line feed
  // follows): it does not count towards the length unless the stream has ended.
  const auto content = [&] {
    return pending_.size() - (line_end_may_follow && !pending_.empty() && pending_.back() == '\r' ? 1 : 0);
  };
  // Too long for one line: cut pieces now so memory stays bounded.
  while (content() > max_line_) {
    const size_t cut = character_boundary(pending_, max_line_);
    lines.push_back(lossy_utf8(std::string_view(pending_).substr(0, cut)));
    pending_.erase(0, cut);
  }
}

void LineSplitter::finish(std::vector<std::string>& lines) {
  cut_pieces(lines, false);
  if (pending_.empty()) return;
  lines.push_back(lossy_utf8(pending_));
  pending_.clear();
}

}  // namespace corvel
