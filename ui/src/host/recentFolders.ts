// The folders last chosen in the in-page folder browser, newest first, kept in the browser's
// storage so that the next project is one click away.

const KEY = "corvel.recentFolders";
export const RECENT_LIMIT = 5;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    // Storage can be refused (private windows, policies): the list is then simply empty.
    return null;
  }
}

export function recentFolders(): string[] {
  try {
    const stored: unknown = JSON.parse(storage()?.getItem(KEY) ?? "[]");
    if (!Array.isArray(stored)) return [];
    return stored.filter((p): p is string => typeof p === "string" && p.startsWith("/")).slice(0, RECENT_LIMIT);
  } catch {
    return [];
  }
}

/** Puts the folder first, once, and keeps the newest RECENT_LIMIT. */
export function rememberFolder(path: string): void {
  const next = [path, ...recentFolders().filter((p) => p !== path)].slice(0, RECENT_LIMIT);
  try {
    storage()?.setItem(KEY, JSON.stringify(next));
  } catch {
    // A full or refused storage only costs the shortcut.
  }
}
