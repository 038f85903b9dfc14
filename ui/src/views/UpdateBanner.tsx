// SPDX-License-Identifier: GPL-3.0-or-later
import { useEffect, useState } from "react";
import { processPlugin, updater } from "../bridge";
import "./UpdateBanner.css";

const FIRST_CHECK_DELAY_MS = 2000;

/** A one-line notice of a newer signed version, checked once two seconds after start. */
export default function UpdateBanner() {
  const [updateInfo, setUpdateInfo] = useState<{ version: string } | null>(null);
  const [installing, setInstalling] = useState(false);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let cancelled = false;
    const timer = setTimeout(() => {
      // A failed or empty check is silent and never repeated.
      updater.check().then(
        (update) => {
          if (!cancelled && update) setUpdateInfo({ version: update.version });
        },
        () => undefined,
      );
    }, FIRST_CHECK_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, []);

  const updateNow = async () => {
    setInstalling(true);
    try {
      // The first check's update is not reused: ask again.
      const update = await updater.check();
      if (!update) {
        // Withdrawn since the first check: nothing to install, so offer the button again.
        setInstalling(false);
        return;
      }
      await updater.downloadAndInstall(update);
      await processPlugin.restart();
    } catch (error) {
      console.error("Update failed:", error);
      setInstalling(false);
    }
  };

  if (updateInfo === null || dismissed) return null;
  return (
    <div className="update-banner">
      <span role="status">Update available: v{updateInfo.version}</span>
      <button type="button" disabled={installing} onClick={() => void updateNow()}>
        {installing ? "Installing..." : "Update Now"}
      </button>
      <button type="button" className="dismiss" onClick={() => setDismissed(true)}>
        Later
      </button>
    </div>
  );
}
