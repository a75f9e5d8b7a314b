// @ts-check
// Shared by both hosts' bridge scripts: hands a batch of events to the page's listeners.
//
// A batch is an array, in emission order, of events {event, payload} and groups of output lines
// {log: {serviceId, stream, timestamp, lines, skipped?}}. A group becomes one "service-log"
// event per line, as the page listens to them; `skipped` (lines the page was too slow for)
// becomes a "service-log-skipped" event {serviceId, count} just before the lines that followed.

/**
 * @typedef {(payload: unknown) => void} Handler
 * @typedef {{ event: string, payload?: unknown }} EventItem
 * @typedef {{ serviceId: string, stream: string, timestamp: string, lines: string[], skipped?: number }} LogGroup
 * @typedef {EventItem | { log: LogGroup }} BatchItem
 */

/**
 * @param {(event: string) => Iterable<Handler> | undefined} handlersOf the handlers of one event name
 * @returns {(batch: unknown) => void}
 */
function createBatchDelivery(handlersOf) {
  /** @param {string} event @param {unknown} payload */
  const emit = (event, payload) => {
    const handlers = handlersOf(event);
    if (!handlers) return;
    for (const handler of handlers) {
      // One faulty handler never stops the others; its error still reaches the console.
      try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  /** @param {LogGroup} group */
  const emitLines = (group) => {
    const { serviceId, stream, timestamp } = group;
    if (typeof group.skipped === "number" && group.skipped > 0)
      emit("service-log-skipped", { serviceId, count: group.skipped });
    const handlers = handlersOf("service-log");
    if (!handlers) return;
    for (const line of group.lines) {
      const payload = { serviceId, line, stream, timestamp };
      for (const handler of handlers) {
        try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
      }
    }
  };
  return (batch) => {
    if (!Array.isArray(batch)) return;
    for (const item of /** @type {BatchItem[]} */ (batch)) {
      if (item === null || typeof item !== "object") continue;
      if ("log" in item) {
        if (item.log && Array.isArray(item.log.lines)) emitLines(item.log);
      } else if (typeof item.event === "string") {
        emit(item.event, item.payload);
      }
    }
  };
}
