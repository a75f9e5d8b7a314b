// How the service edit dialog reads its port field. The field may hold anything the web view lets
// through, so the text is read the forgiving way: leading digits count, the rest is ignored.

export type PortReading =
  /** The field is blank: the service gets no port. */
  | { kind: "none" }
  | { kind: "port"; port: number }
  /** Not a number, or outside 1 to 65535: nothing may be saved. */
  | { kind: "refused" };

const LEADING_NUMBER = /^\s*([+-]?\d+)/;

export function readPort(text: string): PortReading {
  if (text.trim() === "") return { kind: "none" };
  const match = LEADING_NUMBER.exec(text);
  if (!match) return { kind: "refused" };
  const port = Number(match[1]);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { kind: "refused" };
  return { kind: "port", port };
}
