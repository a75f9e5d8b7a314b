// A log view's own copy of the lines it wrote, so that it can write them again below lines it
// loads from further back (a terminal cannot insert above its scrollback). Bounded like the
// terminal's scrollback, which grows with what the reader loads.

export class KeptLines {
  private lines: string[] = [];

  constructor(private capacity: number) {}

  get size(): number {
    return Math.min(this.lines.length, this.capacity);
  }

  push(text: string): void {
    this.lines.push(text);
    // Trimmed now and then rather than on every line: a flood pushes thousands a second.
    if (this.lines.length >= this.capacity * 2) this.lines = this.lines.slice(-this.capacity);
  }

  /** Lines from further back, before all the others; the bound grows to keep them all. */
  prepend(earlier: readonly string[]): void {
    this.lines = [...earlier, ...this.texts()];
    this.capacity = Math.max(this.capacity, this.lines.length);
  }

  clear(): void {
    this.lines = [];
  }

  /** The lines kept, oldest first. */
  texts(): string[] {
    return this.lines.slice(-this.capacity);
  }
}
