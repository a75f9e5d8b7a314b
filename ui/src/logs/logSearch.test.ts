import { describe, expect, it } from "vitest";
import { HIGHLIGHT_LIMIT, matchCountText, patternError, type LogSearchQuery } from "./logSearch";

const plain = (text: string): LogSearchQuery => ({ text, caseSensitive: false, regex: false });
const regex = (text: string): LogSearchQuery => ({ text, caseSensitive: false, regex: true });

describe("the search bar's count", () => {
  it.each([
    { query: plain(""), results: { resultIndex: 0, resultCount: 3 }, text: "" },
    { query: plain("needle"), results: null, text: "" },
    { query: plain("needle"), results: { resultIndex: -1, resultCount: 0 }, text: "No matches" },
    { query: plain("needle"), results: { resultIndex: 0, resultCount: 3 }, text: "1 of 3" },
    { query: plain("needle"), results: { resultIndex: 2, resultCount: 3 }, text: "3 of 3" },
    // Past the highlight limit the add-on stops counting and may not know the active one's place.
    { query: plain("e"), results: { resultIndex: 41, resultCount: HIGHLIGHT_LIMIT }, text: "42 of 1000+" },
    { query: plain("e"), results: { resultIndex: -1, resultCount: HIGHLIGHT_LIMIT }, text: "1000+ matches" },
    { query: plain("e"), results: { resultIndex: -1, resultCount: 1 }, text: "1 match" },
    // A broken pattern wins over whatever the last search counted.
    { query: regex("need(le"), results: { resultIndex: 0, resultCount: 3 }, text: "Invalid pattern" },
  ])("$query.text with $results reads '$text'", ({ query, results, text }) => {
    expect(matchCountText(query, results)).toBe(text);
  });
});

describe("the pattern check", () => {
  it.each([
    [regex("need(le|ed)"), null],
    [regex("^\\d{4}-\\d{2}"), null],
    [regex("need(le"), "Invalid pattern"],
    [regex("[a-"), "Invalid pattern"],
    [regex("*x"), "Invalid pattern"],
    [regex("a{2,1}"), "Invalid pattern"],
    // Not a regular expression: every text is searched as it is.
    [plain("need(le"), null],
    [plain("[a-"), null],
  ])("%o: %s", (query, error) => {
    expect(patternError(query)).toBe(error);
  });
});
