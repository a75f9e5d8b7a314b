import { access, constants } from "node:fs/promises";
import { corvelBinary } from "./corvel";

export default async function globalSetup() {
  for (const [file, hint] of [
    [corvelBinary, "build the program first (make corvel), or point CORVEL_BIN at it"],
    ["/usr/bin/chromium", "install Debian's chromium (scripts/install-deps.sh test)"],
  ] as const) {
    try {
      await access(file, constants.X_OK);
    } catch {
      throw new Error(`${file} is missing: ${hint}`);
    }
  }
}
