/*
 * Pins down parse_dotenv with two tables: texts that must give an exact, ordered list of entries,
 * and texts that must fail with an exact line and message. Both loops first assert which
 * alternative of the variant came back and only then read it. The first table resolves names
 * through a lookup over a small map, while the second passes no lookup at all.
 */
#include "support/dotenv.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvel {
namespace {

using Entries = std::vector<DotenvEntry>;

TEST(Dotenv, ReadsEachFormAsTheCommonDotenvDoes) {
  // EMPTY is set but empty and MISSING is not in the map, yet `:-` gives the default for both. The
  // transparent std::less<> lets find take a string_view without building a string.
  const std::map<std::string, std::string, std::less<>> earlier{{"HOME", "/home/me"}, {"EMPTY", ""}};
  const DotenvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = earlier.find(name);
    return it == earlier.end() ? std::nullopt : std::optional(it->second);
  };
  const struct {
    const char* name;
    std::string text;
    // A list rather than a map, so order and repeats are compared too: in "A=1, B=${A}2, A=3" B
    // must stay "12", expanded while A was still 1.
    Entries entries;
  } cases[] = {
      {"plain lines, blanks and comments", "A=1\n\n# a comment\n  B = two  \n", {{"A", "1"}, {"B", "two"}}},
      {"export before the name", "export A=1\nexport\tB=2", {{"A", "1"}, {"B", "2"}}},
      {"an unquoted value ends at ' #'", "A=abc # note\nB=a#b\nC=x\t# tab", {{"A", "abc"}, {"B", "a#b"}, {"C", "x"}}},
      {"single quotes are literal", "A='$HOME \\n # not a comment'", {{"A", "$HOME \\n # not a comment"}}},
      {"double quotes take escapes", R"(A="a\nb\tc\"d\\e\$f\q")", {{"A", "a\nb\tc\"d\\e$f\\q"}}},
      {"double quotes span lines", "A=\"one\ntwo\"\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}},
      {"a comment after a closing quote", "A='x' # note\nB=\"y\"", {{"A", "x"}, {"B", "y"}}},
      {"an empty value", "A=\nB=''\nC=\"\"", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"expansion from earlier sources", "A=$HOME/x\nB=\"${HOME}/y\"\nC=${MISSING}z", {{"A", "/home/me/x"}, {"B", "/home/me/y"}, {"C", "z"}}},
      {"expansion from the lines above", "A=1\nB=${A}2\nA=3\nC=$A", {{"A", "1"}, {"B", "12"}, {"A", "3"}, {"C", "3"}}},
      {"defaults", "A=${MISSING:-fallback}\nB=${EMPTY:-used}\nC=${HOME:-unused}", {{"A", "fallback"}, {"B", "used"}, {"C", "/home/me"}}},
      {"a lone dollar stays", "A=cost $5\nB=$", {{"A", "cost $5"}, {"B", "$"}}},
      {"Windows line ends", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_dotenv(c.text, lookup);
    ASSERT_TRUE(std::holds_alternative<Entries>(parsed)) << c.name << ": " << std::get<DotenvError>(parsed).what;
    EXPECT_EQ(std::get<Entries>(parsed), c.entries) << c.name;
  }
}

TEST(Dotenv, SaysWhichLineIsWrongAndNeverAValue) {
  const struct {
    std::string text;
    DotenvError error;
  } cases[] = {
      {"A=1\njust words\n", {2, "expected NAME=value"}},
      {"A=1\n1ABC=secret-value\n", {2, "not a valid variable name"}},
      {"MY-VAR=secret-value", {1, "not a valid variable name"}},
      {"A=1\nB=\"secret\nvalue\n\nC=2", {2, "a quote is left open"}},
      {"A='secret", {1, "a quote is left open"}},
      {"A='secret' value", {1, "unexpected text after the closing quote"}},
      {"\n\nA=${SECRET", {3, "a ${ is not closed"}},
      {"A=${1X}", {1, "not a valid name in ${...}"}},
  };
  for (const auto& c : cases) {
    // Calling an empty std::function throws std::bad_function_call, so these errors must be found
    // without asking it.
    const auto parsed = parse_dotenv(c.text, nullptr);
    ASSERT_TRUE(std::holds_alternative<DotenvError>(parsed)) << c.text;
    const auto& error = std::get<DotenvError>(parsed);
    EXPECT_EQ(error, c.error) << c.text;
    // The search is case-sensitive: the values here are in lower case.
    EXPECT_EQ(error.what.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvel
