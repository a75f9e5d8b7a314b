// A log view's own copy of what it wrote: a terminal can neither insert above its scrollback nor
// hide lines, so a view that loads lines from further back, or hides a service's lines, writes
// its kept lines again. Bounded like the terminal's scrollback, which grows with what the
// reader loads.

export class KeptLines<T = string> {
  private lines: T[] = [];

  constructor(private capacity: number) {}

  get size(): number {
    return Math.min(this.lines.length, this.capacity);
  }

  push(line: T): void {
    this.lines.push(line);
    // Trimmed now and then rather than on every line: a flood pushes thousands a second.
    if (this.lines.length >= this.capacity * 2) this.lines = this.lines.slice(-this.capacity);
  }

  /** Lines from further back, before all the others; the bound grows to keep them all. */
  prepend(earlier: readonly T[]): void {
    this.lines = [...earlier, ...this.items()];
    this.capacity = Math.max(this.capacity, this.lines.length);
  }

  clear(): void {
    this.lines = [];
  }

  /** The lines kept, oldest first. */
  items(): T[] {
    return this.lines.slice(-this.capacity);
  }
}
