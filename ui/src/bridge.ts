// The page's one road to the native shell: commands, events and the platform name.
// Nothing else in the page knows the transport; unit tests mock this module.
//
// Contract with the desktop shell (the native side implements exactly this):
// - Commands, page -> native:
//     window.webkit.messageHandlers.ipc.postMessage({cmd: "<name>", args: {...camelCase...}})
//   returns a Promise. The shell resolves it with the reply value (any JSON value, null included) or rejects
//   it with the failure text; a rejection may arrive as a string or as an Error whose message is that text.
//   `invoke` always rejects with the plain failure text (a string). A message with `outcomeOnly: true` asks for
//   the outcome alone: on success the shell sends null in place of the reply, which it then does not build.
//   A message with `reuse: true` keeps its reply: asked again with the same command and arguments, a reply the
//   same as the one kept does not cross again, and the promise resolves with the kept value itself.
// - Events, native -> page: the shell pushes each event into the main frame of window `main` as
//     window.dispatchEvent(new CustomEvent("tessavorn:event", {detail: {event: "<name>", payload: <json>}}))
//   `listen(name, handler)` calls `handler({event, payload})` for events of that name and returns a function
//   that removes the subscription.
// - Platform, native -> page: before any page script runs, the shell defines
//     window.__TESSAVORN__ = {platform: "<os name>"}     ("linux", "windows", "macos", "android", "ios")
//   `platform()` reads it synchronously.

export type EventName = string;

export interface ShellEvent<T = unknown> {
  event: EventName;
  payload: T;
}

export type UnlistenFn = () => void;

interface IpcMessage {
  cmd: string;
  args: Record<string, unknown>;
  outcomeOnly?: boolean;
  reuse?: boolean;
}

export interface InvokeOptions {
  /** Only success or failure is wanted: the reply is not sent, and the promise resolves with null. */
  outcomeOnly?: boolean;
  /** A reply the same as the last one to this command and these arguments resolves with that value itself
   * (the same object), without crossing or being read again. */
  reuse?: boolean;
}

interface IpcHandler {
  postMessage(message: IpcMessage): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
    __TESSAVORN__?: { platform?: unknown };
  }
}

export const EVENT_TYPE = "tessavorn:event";

function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** Calls a back-end command; resolves with its reply, rejects with its failure text. */
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options: InvokeOptions = {},
): Promise<T> {
  const ipc = window.webkit?.messageHandlers?.ipc;
  if (!ipc) return Promise.reject("The native shell is not available");
  try {
    const message: IpcMessage = { cmd, args };
    if (options.outcomeOnly) message.outcomeOnly = true;
    else if (options.reuse) message.reuse = true;
    return invocationReply<T>(ipc.postMessage(message));
  } catch (error) {
    return Promise.reject(failureText(error));
  }
}

/** A message the page posted to the shell itself (as index.html's first script does), read as `invoke` reads it. */
export function invocationReply<T = unknown>(posted: Promise<unknown>): Promise<T> {
  return posted.then(
    (value) => value as T,
    (reason: unknown) => Promise.reject(failureText(reason)),
  );
}

/** Subscribes to a back-end event; the returned function ends the subscription. */
export function listen<T = unknown>(event: EventName, handler: (event: ShellEvent<T>) => void): UnlistenFn {
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<ShellEvent<T> | undefined>).detail;
    if (detail && detail.event === event) handler({ event: detail.event, payload: detail.payload });
  };
  window.addEventListener(EVENT_TYPE, onEvent);
  return () => window.removeEventListener(EVENT_TYPE, onEvent);
}

/** The operating system's name as the shell reports it; throws when the shell has not supplied it. */
export function platform(): string {
  const value = window.__TESSAVORN__?.platform;
  if (typeof value !== "string" || value === "") throw new Error("The platform name is not available");
  return value;
}
