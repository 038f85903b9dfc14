// SPDX-License-Identifier: GPL-3.0-or-later
// The page's one way to the back end: named commands, plugin operations and events.
// Answers and events are JSON values; a failure rejects with the error value exactly
// as the back end or the shell wrote it (for this system, a plain string). The page
// calls the back end's commands through `command`, typed by the map `Commands`.
import type { PreviewDownscaleSettings } from "./model/editorSettings";
import type {
  AlphaSettings,
  BackgroundDetectionResult,
  BackgroundSettings,
  BatchRevertResult,
  DownscaleResult,
  DownscalerSettings,
  ImageVersion,
  MergeResult,
  MergeSettings,
  OutlineDetectionResult,
  OutlineSettings,
  PackResult,
  PackerSettings,
  ProcessResult,
  ProcessorSettings,
  Project,
  ProjectFolders,
  ScaleDetectionResult,
  SourceState,
  WorkspaceState,
} from "./model/records";

// The page sends the JSON text of {cmd, args}: the shell checks its length before
// it reads it. The shell's reply: {ok} as JSON, a newline and the value's JSON; or,
// for a byte answer, "B", then {ok, length} as JSON, a newline, and the bytes in base64.
type ReplyHead = { ok: boolean; length?: number };

interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

// The shell hands each event over as {event, payload}, the payload as its JSON text.
type EventReceiver = (message: { event: string; payload: string }) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
    __quarvel_events__?: EventReceiver;
  }
}

const fromBase64 = (Uint8Array as { fromBase64?: (base64: string) => Uint8Array }).fromBase64;

/** The bytes of standard base64 text; the web view decodes it natively, some three times as fast as a loop. */
export function bytesOfBase64(base64: string): Uint8Array {
  if (fromBase64 !== undefined) return fromBase64(base64);
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// A byte answer: the shell's base64 text, decoded only when asked.
class RawBytes {
  constructor(readonly base64: string) {}

  toBytes(): Uint8Array {
    return bytesOfBase64(this.base64);
  }

  // The JSON value the command answered: a plain array of numbers.
  toNumbers(): number[] {
    return Array.from(this.toBytes());
  }
}

function handler(): ReplyHandler {
  const h = window.webkit?.messageHandlers?.quarvel;
  if (!h) throw new Error("the desktop shell is not available");
  return h;
}

async function send(cmd: string, args: unknown): Promise<unknown> {
  const reply = String(await handler().postMessage(JSON.stringify({ cmd, args: args ?? {} })));
  const line = reply.indexOf("\n");
  if (reply.startsWith("B")) {
    const head = JSON.parse(reply.slice(1, line)) as ReplyHead;
    const bytes = new RawBytes(reply.slice(line + 1));
    if (!head.ok) throw bytes.toNumbers();
    return bytes;
  }
  const head = JSON.parse(reply.slice(0, line)) as ReplyHead;
  const value = JSON.parse(reply.slice(line + 1)) as unknown;
  if (!head.ok) throw value;
  return value;
}

/**
 * Calls one of the application's commands, or a plugin operation "module.operation".
 * A byte answer (PNG bytes) arrives as a Uint8Array: building a plain array of
 * millions of numbers would cost the page far more.
 */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const value = await send(name, args);
  return (value instanceof RawBytes ? value.toBytes() : value) as T;
}

// The answer of a command or plugin operation that answers bytes.
async function sendBytes(name: string, args: Record<string, unknown>): Promise<RawBytes> {
  const value = await send(name, args);
  if (!(value instanceof RawBytes)) throw new Error(`${name} answered no bytes`);
  return value;
}

/**
 * Calls a command or plugin operation that answers bytes, and gives them as standard
 * base64, as a data URL wants them: the shell's text as it came, never decoded and
 * encoded again.
 */
export async function invokeBase64(name: string, args: Record<string, unknown> = {}): Promise<string> {
  return (await sendBytes(name, args)).base64;
}

// A plugin operation whose byte answer the caller wants as bytes.
async function invokeBytes(name: string, args: Record<string, unknown>): Promise<Uint8Array> {
  return (await sendBytes(name, args)).toBytes();
}

// ---- the application's commands ----

type PathArgs = { inputPath: string; outputPath: string };
type PipelineArgs = {
  downscaleSettings?: PreviewDownscaleSettings | null;
  backgroundSettings?: BackgroundSettings | null;
  alphaSettings?: AlphaSettings | null;
  mergeSettings?: MergeSettings | null;
  outlineSettings?: OutlineSettings | null;
};
type WorkspaceArgs = { workspacePath: string };
type SourceArgs = WorkspaceArgs & { relativePath: string };
type NoArgs = Record<string, never>;

/** PNG bytes, the answer of the two preview commands. */
export type PngBytes = Uint8Array;

/**
 * The 32 commands of the back end: each one's arguments, keyed as the back end reads
 * them (an optional record may be left out or sent as null), and its answer.
 */
export interface Commands {
  pack_sprites_command: { args: { inputPaths: string[]; outputPath: string; settings: PackerSettings }; answer: PackResult };
  process_image_command: { args: PathArgs & { settings: ProcessorSettings }; answer: ProcessResult };
  downscale_image_command: { args: PathArgs & { settings: DownscalerSettings }; answer: DownscaleResult };
  detect_scale_command: { args: { inputPath: string }; answer: ScaleDetectionResult };
  normalize_alpha_command: { args: PathArgs & { settings: AlphaSettings }; answer: null };
  merge_colors_command: { args: PathArgs & { settings: MergeSettings }; answer: MergeResult };
  add_outline_command: { args: PathArgs & { settings: OutlineSettings }; answer: null };
  detect_outline_command: { args: { inputPath: string }; answer: OutlineDetectionResult };
  detect_background_command: { args: { inputPath: string }; answer: BackgroundDetectionResult };
  downscale_preview_command: {
    args: { inputPath: string; targetWidth: number; targetHeight: number; autoTrim: boolean; backgroundSettings?: BackgroundSettings | null };
    answer: PngBytes;
  };
  generate_preview_command: { args: { inputPath: string } & PipelineArgs; answer: PngBytes };
  /** `inputBase64`: the source file's bytes, saved from in place of reading `inputPath`. */
  process_and_save_command: { args: PathArgs & PipelineArgs & { inputBase64?: string | null }; answer: null };
  batch_process_command: {
    args: { paths: string[]; workspacePath?: string | null; downscaleEnabled: boolean } & Omit<PipelineArgs, "downscaleSettings">;
    answer: null;
  };
  batch_cancel_command: { args: NoArgs; answer: null };
  batch_revert_command: { args: WorkspaceArgs; answer: BatchRevertResult };
  batch_has_manifest_command: { args: WorkspaceArgs; answer: boolean };
  init_workspace_command: { args: WorkspaceArgs; answer: null };
  load_workspace_command: { args: WorkspaceArgs; answer: WorkspaceState };
  save_workspace_command: { args: WorkspaceArgs & { state: WorkspaceState }; answer: null };
  get_source_state_command: { args: SourceArgs; answer: SourceState };
  add_version_command: { args: SourceArgs & { version: ImageVersion }; answer: null };
  /** Answers the backup's file name. */
  backup_original_command: { args: SourceArgs; answer: string };
  get_projects: { args: NoArgs; answer: Project[] };
  add_project: { args: { name: string; path: string }; answer: Project };
  remove_project: { args: { id: number }; answer: null };
  get_current_project_id: { args: NoArgs; answer: number | null };
  set_current_project_id: { args: { id?: number | null }; answer: null };
  get_project_settings: { args: { projectId: number }; answer: ProjectFolders };
  get_project_setting: { args: { projectId: number; key: string }; answer: string | null };
  set_project_setting: { args: { projectId: number; key: string; value: string }; answer: null };
  get_app_setting: { args: { key: string }; answer: string | null };
  set_app_setting: { args: { key: string; value: string }; answer: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]["args"];
export type CommandAnswer<N extends CommandName> = Commands[N]["answer"];
/** The commands that answer PNG bytes. */
export type ImageCommandName = { [N in CommandName]: Commands[N]["answer"] extends PngBytes ? N : never }[CommandName];

/** Calls one of the back end's commands: its name and arguments are checked against `Commands`. */
export function command<N extends CommandName>(name: N, args: CommandArgs<N>): Promise<CommandAnswer<N>> {
  return invoke<CommandAnswer<N>>(name, args);
}

/** Calls a command that answers PNG bytes, and gives them as standard base64 (see `invokeBase64`). */
export function commandBase64<N extends ImageCommandName>(name: N, args: CommandArgs<N>): Promise<string> {
  return invokeBase64(name, args);
}

// ---- events ----

export interface BackendEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventHandler<T> = (event: BackendEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

const listeners = new Map<string, Map<number, EventHandler<unknown>>>();
let nextListenerId = 1;

// Events are handed to the listeners in the order the shell sent them.
function receive(message: { event: string; payload: string }): void {
  const { event } = message;
  const forEvent = listeners.get(event);
  if (!forEvent || forEvent.size === 0) return;
  const payload = JSON.parse(message.payload) as unknown;
  for (const [id, fn] of [...forEvent]) {
    try {
      fn({ event, id, payload });
    } catch (error) {
      console.error("Event handler failed:", error);
    }
  }
}

if (typeof window !== "undefined" && !window.__quarvel_events__) {
  Object.defineProperty(window, "__quarvel_events__", { value: receive, writable: false, configurable: false });
}

/** Subscribes to an event of the back end or the shell; resolves to the function that ends it. */
export async function listen<T>(event: string, fn: EventHandler<T>): Promise<UnlistenFn> {
  const id = nextListenerId++;
  // Registered before the shell hears of it, so no event in between is missed.
  let forEvent = listeners.get(event);
  if (!forEvent) listeners.set(event, (forEvent = new Map()));
  forEvent.set(id, fn as EventHandler<unknown>);
  try {
    await invoke("event.listen", { event, id });
  } catch (error) {
    forEvent.delete(id);
    throw error;
  }
  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    listeners.get(event)?.delete(id);
    await invoke("event.unlisten", { event, id });
  };
}

// ---- file drag and drop on the window ----

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

/** Listens to the four file drag events of the current web view. */
export async function onDragDropEvent(fn: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const names = ["drag-enter", "drag-over", "drag-drop", "drag-leave"] as const;
  const kinds = { "drag-enter": "enter", "drag-over": "over", "drag-drop": "drop", "drag-leave": "leave" } as const;
  const ends: UnlistenFn[] = [];
  try {
    for (const name of names) {
      ends.push(
        await listen<Record<string, unknown> | null>(name, (e) => fn({ type: kinds[name], ...(e.payload ?? {}) } as DragDropEvent)),
      );
    }
  } catch (error) {
    await Promise.all(ends.map((end) => end()));
    throw error;
  }
  return async () => {
    await Promise.all(ends.map((end) => end()));
  };
}

// ---- plugins ----

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null;
  readonly: boolean;
}
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}
export interface DialogFilter {
  name: string;
  extensions: string[];
}

// The shell grants these on the paths the user chose (dialogs, drops) and on the
// application's data folder; anything else is refused as a forbidden path.
export const fs = {
  stat: (path: string) => invoke<FileInfo>("fs.stat", { path }),
  readDir: (path: string) => invoke<DirEntry[]>("fs.read_dir", { path }),
  readFile: (path: string) => invokeBytes("fs.read_file", { path }),
  /** The whole file as standard base64. */
  readFileBase64: (path: string) => invokeBase64("fs.read_file", { path }),
};

/** What the user chooses is granted to the page: a folder with all below it, a file, a path to save to. */
export const dialog = {
  /** One path, a list of paths when `multiple`, or null when cancelled. */
  open: (options: { directory?: boolean; multiple?: boolean; filters?: DialogFilter[]; title?: string; defaultPath?: string } = {}) =>
    invoke<string | string[] | null>("dialog.open", options),
  save: (options: { filters?: DialogFilter[]; title?: string; defaultPath?: string } = {}) =>
    invoke<string | null>("dialog.save", options),
};

export const processPlugin = {
  restart: () => invoke<null>("process.restart", {}),
};

/** A newer signed version that a check found; `rid` is its handle for the steps after. */
export interface Update {
  rid: number;
  currentVersion: string;
  version: string;
  notes: string | null;
}

export const updater = {
  /** Null when no newer version is offered. */
  check: () => invoke<Update | null>("updater.check", {}),
  /** Downloads, verifies and installs the update; resolves once it is in place. */
  downloadAndInstall: (update: Pick<Update, "rid">) => invoke<null>("updater.download_and_install", { rid: update.rid }),
};
