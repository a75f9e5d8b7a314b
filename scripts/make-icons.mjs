#!/usr/bin/env node
// Draws the product mark (the page's logo: a light "C" on a dark rounded square with an amber
// dot in its opening) and writes the program's icon set into icons/:
//   "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns" and
//   "icons/icon.ico" (into another folder when one is given), and the freedesktop icon theme
//   tree the package installs under share/icons: "icons/hicolor/<n>x<n>/apps/dev.corvel.corvel.png"
//   for each size desktops ask for, and "icons/hicolor/scalable/apps/dev.corvel.corvel.svg",
//   ui/public/corvel.svg as it is.
// The window's built-in 32 × 32 RGBA icon is taken from 32x32.png when the program is built.
//
//   node scripts/make-icons.mjs [output folder]
//
// No image library: the shapes are rendered from their distance functions with 8 × 8 samples
// per pixel, so every size is drawn from the geometry rather than scaled from another size.

import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const repoDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const outDir = resolve(process.argv[2] ?? join(repoDir, "icons"));

// The name the desktop entry's Icon= key and the window's application id share.
const ICON_NAME = "dev.corvel.corvel";
// The fixed sizes of the hicolor theme that panels, docks and launchers look up.
const HICOLOR_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

// The mark in a 64-unit square, as in ui/public/corvel.svg.
const TILE = [0x18, 0x18, 0x1b];
const INK = [0xf4, 0xf4, 0xf5];
const AMBER = [0xfb, 0xbf, 0x24];
const CORNER = 14;
const STROKE = 3.5; // half the stroke width
const ARC_RADIUS = 16;
// The arc runs from (43, 20.5) round the left to (43, 43.5); its centre lies left of that chord.
const ARC_END = { x: 43, y: 20.5 };
const ARC_CENTRE = { x: 43 - Math.sqrt(ARC_RADIUS ** 2 - 11.5 ** 2), y: 32 };
const ARC_GAP = Math.atan2(ARC_CENTRE.y - ARC_END.y, ARC_END.x - ARC_CENTRE.x); // half-angle of the opening
const DOT = { x: 46, y: 32, r: 4.5 };

function roundedSquare(x, y) {
  const qx = Math.abs(x - 32) - (32 - CORNER);
  const qy = Math.abs(y - 32) - (32 - CORNER);
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - CORNER;
}

function arcStroke(x, y) {
  const dx = x - ARC_CENTRE.x;
  const dy = y - ARC_CENTRE.y;
  if (Math.abs(Math.atan2(-dy, dx)) >= ARC_GAP) return Math.abs(Math.hypot(dx, dy) - ARC_RADIUS) - STROKE;
  // In the opening: the distance to the nearer round cap.
  const cap = Math.min(Math.hypot(x - ARC_END.x, y - ARC_END.y), Math.hypot(x - ARC_END.x, y - (64 - ARC_END.y)));
  return cap - STROKE;
}

const dot = (x, y) => Math.hypot(x - DOT.x, y - DOT.y) - DOT.r;

/** RGBA pixels of the mark at size × size, not premultiplied. */
function render(size) {
  const pixels = new Uint8Array(size * size * 4);
  const n = 8;
  const unit = 64 / size;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const x = (px + (sx + 0.5) / n) * unit;
          const y = (py + (sy + 0.5) / n) * unit;
          if (roundedSquare(x, y) > 0) continue;
          const colour = dot(x, y) <= 0 ? AMBER : arcStroke(x, y) <= 0 ? INK : TILE;
          r += colour[0];
          g += colour[1];
          b += colour[2];
          a += 1;
        }
      }
      const i = (py * size + px) * 4;
      if (a > 0) {
        pixels[i] = Math.round(r / a);
        pixels[i + 1] = Math.round(g / a);
        pixels[i + 2] = Math.round(b / a);
      }
      pixels[i + 3] = Math.round((255 * a) / (n * n));
    }
  }
  return pixels;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(size) {
  const pixels = render(size);
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0; // no filter
    Buffer.from(pixels.buffer, y * size * 4, size * 4).copy(rows, y * (size * 4 + 1) + 1);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const pngs = new Map();
const pngOf = (size) => {
  if (!pngs.has(size)) pngs.set(size, png(size));
  return pngs.get(size);
};

// A 32-bit DIB as an icon entry holds it: bottom-up BGRA rows, the height counted twice (colour
// and mask), then a 1-bit AND mask that alpha makes redundant but older readers expect.
function dib(size) {
  const pixels = render(size);
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  const colour = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const from = ((size - 1 - y) * size + x) * 4;
      const to = (y * size + x) * 4;
      colour[to] = pixels[from + 2];
      colour[to + 1] = pixels[from + 1];
      colour[to + 2] = pixels[from];
      colour[to + 3] = pixels[from + 3];
    }
  }
  const maskRow = Math.ceil(size / 32) * 4;
  const mask = Buffer.alloc(maskRow * size);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      if (pixels[((size - 1 - y) * size + x) * 4 + 3] === 0) mask[y * maskRow + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return Buffer.concat([header, colour, mask]);
}

// Windows icon: DIB entries, and PNG for 256 × 256 as Windows itself stores that size.
function ico(sizes) {
  const images = sizes.map((size) => (size >= 256 ? pngOf(size) : dib(size)));
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(sizes.length, 4);
  const entries = [];
  let offset = 6 + 16 * sizes.length;
  for (const [i, size] of sizes.entries()) {
    const data = images[i];
    const entry = Buffer.alloc(16);
    entry[0] = size >= 256 ? 0 : size;
    entry[1] = size >= 256 ? 0 : size;
    entry.writeUInt16LE(1, 4); // colour planes
    entry.writeUInt16LE(32, 6); // bits per pixel
    entry.writeUInt32LE(data.length, 8);
    entry.writeUInt32LE(offset, 12);
    entries.push(entry);
    offset += data.length;
  }
  return Buffer.concat([header, ...entries, ...images]);
}

// macOS icon: one PNG per element type.
function icns(elements) {
  const parts = elements.map(([type, size]) => {
    const data = pngOf(size);
    const head = Buffer.alloc(8);
    head.write(type, 0, "ascii");
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const head = Buffer.alloc(8);
  head.write("icns", 0, "ascii");
  head.writeUInt32BE(8 + parts.reduce((sum, p) => sum + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, "32x32.png"), pngOf(32));
writeFileSync(join(outDir, "128x128.png"), pngOf(128));
writeFileSync(join(outDir, "128x128@2x.png"), pngOf(256));
writeFileSync(join(outDir, "icon.ico"), ico([16, 24, 32, 48, 64, 128, 256]));
writeFileSync(
  join(outDir, "icon.icns"),
  icns([
    ["icp4", 16],
    ["icp5", 32],
    ["icp6", 64],
    ["ic07", 128],
    ["ic08", 256],
    ["ic09", 512],
    ["ic10", 1024],
    ["ic11", 32],
    ["ic12", 64],
    ["ic13", 256],
    ["ic14", 512],
  ]),
);
for (const size of HICOLOR_SIZES) {
  const dir = join(outDir, "hicolor", `${size}x${size}`, "apps");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${ICON_NAME}.png`), pngOf(size));
}
const scalableDir = join(outDir, "hicolor", "scalable", "apps");
mkdirSync(scalableDir, { recursive: true });
copyFileSync(join(repoDir, "ui", "public", "corvel.svg"), join(scalableDir, `${ICON_NAME}.svg`));
console.log(`icons written to ${outDir}`);
