/*
 * Turns dotenv text into names and values in one pass, or into the first error with its line
 * number. `line` takes one assignment at a time and picks one of three value readers by the first
 * character. Unquoted and double-quoted values go through `expansion`, which looks names up among
 * the entries read so far and then in `earlier`. An error is thrown as a `Failure` and caught in
 * `run`, so no entries come back with it.
 */
#include "support/dotenv.hpp"

#include <utility>

namespace corvel {
namespace {

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool blank(char c) { return c == ' ' || c == '\t'; }

struct Failure {
  int line;
  std::string what;
};

class Parser {
 public:
  Parser(std::string_view text, const DotenvLookup& earlier) : text_(text), earlier_(earlier) {}

  std::variant<std::vector<DotenvEntry>, DotenvError> run() {
    try {
      while (!at_end() && line()) {
      }
    } catch (const Failure& failure) {
      return DotenvError{failure.line, failure.what};
    }
    return std::move(entries_);
  }

 private:
  // Past the end this gives '\0', so a single test for a character needs no bounds check. Loops
  // that run until some character still need at_end(), or they would not stop at the end of the
  // text.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  // A '\r' counts as a line end only right before '\n'; elsewhere it is part of the text.
  bool at_line_end() const { return at_end() || peek() == '\n' || (peek() == '\r' && next_is('\n')); }
  bool next_is(char c) const { return pos_ + 1 < text_.size() && text_[pos_ + 1] == c; }
  void skip_blanks() {
    while (!at_end() && blank(peek())) ++pos_;
  }
  // Past the end of the current line.
  void next_line() {
    while (!at_end() && peek() != '\n') ++pos_;
    if (!at_end()) ++pos_;
    ++line_;
  }
  [[noreturn]] void fail(std::string what) const { throw Failure{line_, std::move(what)}; }
  bool line_has_equals() const {
    for (size_t i = pos_; i < text_.size() && text_[i] != '\n'; ++i)
      if (text_[i] == '=') return true;
    return false;
  }

  bool line() {
    skip_blanks();
    if (at_end()) return false;
    if (at_line_end() || peek() == '#') {
      next_line();
      return true;
    }
    // A blank must follow `export`, so `export=1` sets a variable of that name.
    if (text_.substr(pos_, 7) == "export " || text_.substr(pos_, 7) == "export\t") {
      pos_ += 7;
      skip_blanks();
    }
    const size_t start = pos_;
    if (!name_start(peek())) fail(line_has_equals() ? "not a valid variable name" : "expected NAME=value");
    while (!at_end() && name_char(peek())) ++pos_;
    std::string name(text_.substr(start, pos_ - start));
    skip_blanks();
    if (peek() != '=') fail(line_has_equals() ? "not a valid variable name" : "expected NAME=value");
    ++pos_;
    skip_blanks();
    std::string value;
    if (peek() == '\'') {
      value = single_quoted();
      rest_of_line_after_quote();
    } else if (peek() == '"') {
      value = double_quoted();
      rest_of_line_after_quote();
    } else {
      value = unquoted();
      next_line();
    }
    entries_.push_back(DotenvEntry{std::move(name), std::move(value)});
    return true;
  }

  // Only blanks or a comment may follow a closing quote.
  void rest_of_line_after_quote() {
    skip_blanks();
    if (!at_line_end() && peek() != '#') fail("unexpected text after the closing quote");
    next_line();
  }

  std::string single_quoted() {
    // Kept for the error: by the end of the text line_ may have moved far past the opening quote.
    const int opened = line_;
    ++pos_;
    std::string value;
    while (!at_end() && peek() != '\'') {
      if (peek() == '\n') ++line_;
      value += text_[pos_++];
    }
    if (at_end()) throw Failure{opened, "a quote is left open"};
    ++pos_;
    return value;
  }

  std::string double_quoted() {
    const int opened = line_;
    ++pos_;
    std::string value;
    while (!at_end() && peek() != '"') {
      const char c = text_[pos_];
      if (c == '\\' && pos_ + 1 < text_.size()) {
        const char escaped = text_[pos_ + 1];
        pos_ += 2;
        switch (escaped) {
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          case '"': value += '"'; break;
          case '\\': value += '\\'; break;
          case '$': value += '$'; break;
          default:
            // Other backslashes are kept as written.
            value += '\\';
            value += escaped;
            if (escaped == '\n') ++line_;
        }
        continue;
      }
      if (c == '$') {
        value += expansion();
        continue;
      }
      if (c == '\n') ++line_;
      value += c;
      ++pos_;
    }
    if (at_end()) throw Failure{opened, "a quote is left open"};
    ++pos_;
    return value;
  }

  // `A=b #c` gives `b`, `A=b#c` gives `b#c`, and `A=#c` gives `#c`, since the value is still empty
  // at the '#'.
  std::string unquoted() {
    std::string value;
    while (!at_line_end()) {
      const char c = peek();
      // A comment starts at " #"; a '#' inside a word belongs to the value.
      if (c == '#' && !value.empty() && blank(value.back())) break;
      if (c == '$') {
        value += expansion();
        continue;
      }
      value += c;
      ++pos_;
    }
    while (!value.empty() && blank(value.back())) value.pop_back();
    return value;
  }

  // At a '$': `${NAME}`, `${NAME:-default}` or `$NAME`; a lone '$' stays.
  std::string expansion() {
    // The result joins the value as it is, so a '$' in a looked-up value or a default is not
    // expanded again: `${A:-$B}` gives the text `$B` when A is unset.
    ++pos_;
    if (peek() == '{') {
      ++pos_;
      const size_t start = pos_;
      while (!at_end() && name_char(peek())) ++pos_;
      const std::string name(text_.substr(start, pos_ - start));
      if (name.empty() || !name_start(name.front())) fail("not a valid name in ${...}");
      std::optional<std::string> fallback;
      if (text_.substr(pos_, 2) == ":-") {
        pos_ += 2;
        const size_t from = pos_;
        while (!at_end() && peek() != '}' && peek() != '\n') ++pos_;
        fallback = std::string(text_.substr(from, pos_ - from));
      }
      if (peek() != '}') fail("a ${ is not closed");
      ++pos_;
      auto value = lookup(name);
      // An empty value counts as missing when there is a default; without one, an unknown name
      // gives empty text.
      if (fallback && (!value || value->empty())) return *fallback;
      return value.value_or("");
    }
    // For `$5` this gives the `$`, and the caller then reads the `5` as plain text.
    if (!name_start(peek())) return "$";
    const size_t start = pos_;
    while (!at_end() && name_char(peek())) ++pos_;
    return lookup(text_.substr(start, pos_ - start)).value_or("");
  }

  // Searched from the back, so the latest of several entries with one name wins. The entry being
  // read is not yet among them: in `PATH=$PATH:/bin` the inner name finds an older entry or comes
  // from `earlier`.
  std::optional<std::string> lookup(std::string_view name) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (it->name == name) return it->value;
    return earlier_ ? earlier_(name) : std::nullopt;
  }

  std::string_view text_;
  // Held by reference, so the function must outlive the parser; parse_dotenv uses both within one
  // expression.
  const DotenvLookup& earlier_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<DotenvEntry> entries_;
};

}  // namespace

// Holds names to the parser's own rules: `_A1` passes, `1A` and an empty name do not.
bool is_env_name(std::string_view name) {
  if (name.empty() || !name_start(name.front())) return false;
  for (const char c : name)
    if (!name_char(c)) return false;
  return true;
}

std::variant<std::vector<DotenvEntry>, DotenvError> parse_dotenv(std::string_view text, const DotenvLookup& earlier) {
  return Parser(text, earlier).run();
}

}  // namespace corvel
