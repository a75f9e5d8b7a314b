import { describe, expect, it } from "vitest";
import { readPort, type PortReading } from "./portInput";

describe("readPort", () => {
  const none: PortReading = { kind: "none" };
  const refused: PortReading = { kind: "refused" };
  const port = (p: number): PortReading => ({ kind: "port", port: p });

  it.each<[string, PortReading]>([
    ["3000", port(3000)],
    ["", none],
    ["   ", none],
    ["\t\n", none],
    ["  8080", port(8080)],
    ["8080  ", port(8080)],
    ["+443", port(443)],
    ["8080x", port(8080)],
    ["3000.5", port(3000)],
    ["1e3", port(1)],
    ["0008", port(8)],
    ["1", port(1)],
    ["65535", port(65535)],
    ["0", refused],
    ["-0", refused],
    ["-80", refused],
    ["65536", refused],
    ["99999999999999999999999", refused],
    ["abc", refused],
    ["x8080", refused],
    ["+", refused],
    ["- 80", refused],
    [".5", refused],
  ])("%j reads as %j", (text, expected) => {
    expect(readPort(text)).toEqual(expected);
  });
});
