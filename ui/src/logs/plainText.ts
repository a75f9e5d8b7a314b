// A log line without the terminal's escape sequences, for places that show text as it is (a
// saved file opened in an editor), where colour codes would read as noise.

// Each form as ECMA-48 builds it. One that a line ends in the middle of goes to the end of the
// line: the terminal would have taken the rest of it as part of the sequence too.
const ESCAPE = new RegExp(
  [
    // Control sequence: ESC [, parameters, intermediates, a final byte ("ESC[1;38;5;208m").
    "\\x1b\\[[0-?]*[ -/]*(?:[@-~]|$)",
    // Strings (OSC, DCS, SOS, PM, APC) up to BEL or the string terminator ESC \ ("ESC]8;;url BEL").
    "\\x1b[\\]PX^_][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\|$)",
    // Intermediates then a final byte ("ESC(B"), a final byte alone ("ESC7", "ESC="), or a stray
    // ESC that starts nothing the terminal knows.
    "\\x1b[ -/]*[0-~]?",
  ].join("|"),
  "g",
);

/** `line` with every escape sequence taken out; the text around them stays as it is. */
export function withoutEscapes(line: string): string {
  return line.includes("\x1b") ? line.replace(ESCAPE, "") : line;
}
