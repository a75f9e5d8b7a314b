#include "support/escape_sequences.hpp"

namespace corvel {

std::string without_escape_sequences(std::string_view line) {
  std::string plain;
  plain.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c != '\x1b') {
      plain.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= line.size()) break;
    const char kind = line[i + 1];
    i += 2;
    if (kind == '[') {
      // Parameters and intermediates, then one final byte from '@' to '~'.
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      if (i < line.size()) ++i;
    } else if (kind == ']') {
      // Ends at BEL or at ESC '\'.
      while (i < line.size() && line[i] != '\x07' && !(line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '\\')) ++i;
      if (i < line.size()) i += line[i] == '\x07' ? 1 : 2;
    } else if (kind >= ' ' && kind <= '/') {
      // Intermediates (a character set's designation, say), then one final byte.
      while (i < line.size() && line[i] >= ' ' && line[i] <= '/') ++i;
      if (i < line.size()) ++i;
    }
  }
  return plain;
}

}  // namespace corvel
