// The shell library the generated bindings import: commands by name, channels and events.
//
// A command is a POST of its JSON arguments to the IPC origin; the reply's status tells a value
// (200) from the command's own error (400, the error value) and a refusal (403, 422: a text).
// invoke() resolves with the value and rejects with the error value or the refusal's text.

const IPC_ORIGIN = "http://ipc.localhost";
const WINDOW_LABEL = "main";

export async function invoke(command, args = {}) {
  const response = await fetch(`${IPC_ORIGIN}/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "Pelmor-Window": WINDOW_LABEL },
    body: JSON.stringify(args, (key, value) => (value instanceof Channel ? value.toJSON() : value)),
  });
  const text = await response.text();
  let value = null;
  try {
    value = text === "" ? null : JSON.parse(text);
  } catch {
    value = text;
  }
  if (response.ok) return value;
  throw value;
}

// Everything the back end sends the page arrives here, as {event, payload} or {channel, message}.
const channels = new Map();
const listeners = new Map();
let nextChannel = 1;

function deliver(data) {
  if (data == null || typeof data !== "object") return;
  if (typeof data.channel === "number") {
    channels.get(data.channel)?.onmessage?.(data.message);
    return;
  }
  if (typeof data.event === "string") {
    for (const handler of listeners.get(data.event)?.values() ?? []) {
      handler({ event: data.event, payload: data.payload });
    }
  }
}

// The web view posts messages; the host test server's browser calls the function.
globalThis.chrome?.webview?.addEventListener?.("message", (message) => deliver(message.data));
Object.defineProperty(globalThis, "__pelmorDeliver", { value: deliver, writable: false });

// A channel a command streams messages back on: Channel<T> with onmessage(T).
export class Channel {
  constructor(onmessage) {
    this.id = nextChannel++;
    this.onmessage = onmessage ?? null;
    channels.set(this.id, this);
  }
  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}

// Listens to a back-end event; resolves with the function that stops listening.
export async function listen(event, handler) {
  const id = await invoke("plugin:event|listen", { event });
  if (!listeners.has(event)) listeners.set(event, new Map());
  listeners.get(event).set(id, handler);
  return async () => {
    listeners.get(event)?.delete(id);
    await invoke("plugin:event|unlisten", { event, eventId: id });
  };
}
