// The update notice's way to the updater plugin. The bridge's updater operations are used
// when the bridge offers them; until then every call rejects with a plain error text.
import * as bridge from "./bridge";

export interface Update {
  /** The offered version, as the updater reports it. */
  version: string;
}

interface UpdaterOperations {
  check(): Promise<Update | null>;
  downloadAndInstall(update: Update): Promise<void>;
}

const UNAVAILABLE = "The updater is not available in this build";

function updaterOperations(): UpdaterOperations | undefined {
  // Looked up at run time: the bridge gains these operations once the shell implements them.
  const candidate = Reflect.get(bridge, "updater") as Partial<UpdaterOperations> | undefined;
  if (candidate && typeof candidate.check === "function" && typeof candidate.downloadAndInstall === "function") {
    return candidate as UpdaterOperations;
  }
  return undefined;
}

/** Asks the update server for a newer signed version; null when there is none. */
export async function checkForUpdate(): Promise<Update | null> {
  const updater = updaterOperations();
  if (!updater) throw UNAVAILABLE;
  return updater.check();
}

/** Downloads, verifies and installs an update that a check returned. */
export async function downloadAndInstall(update: Update): Promise<void> {
  const updater = updaterOperations();
  if (!updater) throw UNAVAILABLE;
  await updater.downloadAndInstall(update);
}
