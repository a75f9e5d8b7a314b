import { describe, expect, it } from "vitest";
import type { ViewEntry } from "./allLogs";
import { KeptLines } from "./keptLines";

describe("a view's own copy of its lines", () => {
  it("keeps the newest within its bound, in order, and gives those of the services asked for", () => {
    const ring = new KeptLines<ViewEntry>(4);
    const texts = (shown: (serviceId: string) => boolean) =>
      ring.items().filter((entry) => shown(entry.serviceId)).map((entry) => entry.text);
    ["a1", "b1", "a2", "b2", "a3", "b3"].forEach((text) => ring.push({ serviceId: text[0]!, text }));
    expect(texts(() => true)).toEqual(["a2", "b2", "a3", "b3"]);
    expect(texts((id) => id === "a")).toEqual(["a2", "a3"]);
    ring.clear();
    ring.push({ serviceId: "b", text: "b4" });
    expect(texts(() => true)).toEqual(["b4"]);
  });

  it("keeps every line loaded from further back before the others, growing its bound", () => {
    const kept = new KeptLines(3);
    ["c", "d", "e", "f"].forEach((line) => kept.push(line));
    kept.prepend(["a", "b"]);
    expect(kept.items()).toEqual(["a", "b", "d", "e", "f"]);
    kept.push("g");
    expect(kept.items()).toEqual(["b", "d", "e", "f", "g"]);
  });
});
