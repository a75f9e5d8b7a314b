// The bridge that the host installs before any page script runs (docs/bridge.md).

export type HostKind = "desktop" | "web";

export interface CorvelHost {
  kind: HostKind;
  /** Rejects with an Error whose message is the core's or host's error text. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves once the host has confirmed the subscription; the result ends it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __CORVEL_HOST__?: CorvelHost;
  }
}

/** The host's bridge, or undefined when the page runs in an ordinary browser. */
export function getHost(): CorvelHost | undefined {
  return typeof window === "undefined" ? undefined : window.__CORVEL_HOST__;
}

export function isInsideHost(): boolean {
  return getHost() !== undefined;
}

/** The bridge, for code that only runs inside the host. */
export function requireHost(): CorvelHost {
  const host = getHost();
  if (!host) throw new Error("The page is not running inside the Corvel host");
  return host;
}

/** The text of a failed call, as the host sent it (an Error's message, or the value itself). */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/**
 * Subscribes to a host event and returns a function that ends the subscription at once, even
 * when the host has not confirmed it yet: the confirmation then ends it as it arrives.
 */
export function subscribe<T>(
  host: CorvelHost,
  event: string,
  handler: (payload: T) => void,
): () => void {
  let ended = false;
  let unlisten: (() => void) | undefined;
  host
    .listen(event, (payload) => {
      if (!ended) handler(payload as T);
    })
    .then(
      (stop) => {
        if (ended) stop();
        else unlisten = stop;
      },
      () => {
        // A refused subscription delivers nothing; there is nothing to end.
      },
    );
  return () => {
    if (ended) return;
    ended = true;
    unlisten?.();
  };
}
