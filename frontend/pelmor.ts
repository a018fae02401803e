// The shell library the generated bindings import: commands by name, channels and events.
//
// A command is a POST of its JSON arguments to the IPC origin; the reply's status tells a value
// (200) from the command's own error (400, the error value) and a refusal (403, 422: a text).
// invoke() resolves with the value and rejects with the error value or the refusal's text.

const IPC_ORIGIN = "http://ipc.localhost";
const WINDOW_LABEL = "main";

// What the back end sends the page: an event, or a message on a channel.
export type Delivery =
  | { event: string; payload: unknown }
  | { channel: number; message: unknown };

export type Event<T> = { event: string; payload: T };
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

// The web view's message port, where the program's own web view has one.
interface WebViewMessages {
  addEventListener(type: "message", listener: (message: { data: unknown }) => void): void;
}
declare global {
  var chrome: { webview?: WebViewMessages } | undefined;
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await fetch(`${IPC_ORIGIN}/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "Pelmor-Window": WINDOW_LABEL },
    body: JSON.stringify(args, (_key, value: unknown) =>
      value instanceof Channel ? value.toJSON() : value,
    ),
  });
  const text = await response.text();
  let value: unknown = null;
  try {
    value = text === "" ? null : JSON.parse(text);
  } catch {
    value = text;
  }
  if (response.ok) return value as T;
  throw value;
}

// Everything the back end sends the page arrives here.
const channels = new Map<number, Channel<never>>();
const listeners = new Map<string, Map<number, EventCallback<unknown>>>();
let nextChannel = 1;

function isObject(data: unknown): data is Record<string, unknown> {
  return data !== null && typeof data === "object";
}

function deliver(data: unknown): void {
  if (!isObject(data)) return;
  if (typeof data.channel === "number") {
    const channel = channels.get(data.channel) as Channel<unknown> | undefined;
    channel?.onmessage(data.message);
    return;
  }
  if (typeof data.event === "string") {
    const event = data.event;
    for (const handler of [...(listeners.get(event)?.values() ?? [])]) {
      handler({ event, payload: data.payload });
    }
  }
}

// The web view posts messages; the host test server's browser calls the function.
globalThis.chrome?.webview?.addEventListener("message", (message) => deliver(message.data));
Object.defineProperty(globalThis, "__pelmorDeliver", { value: deliver, writable: false });

// A channel a command streams messages back on.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (response: T) => void;

  constructor(onmessage?: (response: T) => void) {
    this.id = nextChannel++;
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, this as unknown as Channel<never>);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// Listens to a back-end event; resolves with the function that stops listening.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const id = await invoke<number>("plugin:event|listen", { event });
  let byId = listeners.get(event);
  if (byId === undefined) {
    byId = new Map();
    listeners.set(event, byId);
  }
  byId.set(id, handler as EventCallback<unknown>);
  return () => {
    listeners.get(event)?.delete(id);
    void invoke("plugin:event|unlisten", { event, eventId: id });
  };
}
