import { describe, expect, it } from "vitest";
import { stackStyleFor } from "./stackStyle";

describe("stackStyleFor", () => {
  it.each([
    // A service row's "{name} {command}"; the first matching row of the table wins.
    ["Django python manage.py runserver", "Django", "#44b78b"],
    ["Frontend (Next.js) npm run dev", "Next.js", "#ffffff"],
    ["nextcloud-sync ./sync.sh", "Next.js", "#ffffff"],
    ["api npm run dev", "Node.js", "#8bc34a"],
    ["web vite --port 5173", "Vite", "#bd34fe"],
    ["cms npm run develop -- strapi", "Strapi", "#8e75ff"],
    ["Docker Compose docker compose up", "Docker", "#2496ed"],
    ["worker python main.py", "Python", "#ffd43b"],
    ["engine cargo run", "Rust", "#dea584"],
    ["Rust", "Rust", "#dea584"],
    ["server node index.js", "Node.js", "#8bc34a"],
    // Case does not matter.
    ["VITE PREVIEW", "Vite", "#bd34fe"],
    ["make serve", "Generic", "#a1a1aa"],
    ["", "Generic", "#a1a1aa"],
  ])("%j is %s", (text, name, color) => {
    expect(stackStyleFor(text)).toMatchObject({ name, color });
  });

  it("gives the empty state's tiles their own logos", () => {
    const names = ["Next.js", "Vite", "Strapi", "Docker", "Django", "Python", "Rust", "Node"];
    expect(names.map((n) => stackStyleFor(n).name)).toEqual([
      "Next.js", "Vite", "Strapi", "Docker", "Django", "Python", "Rust", "Node.js",
    ]);
  });
});
