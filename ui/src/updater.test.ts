import { expect, it, vi } from "vitest";
import { checkForUpdate, downloadAndInstall } from "./updater";

// The bridge as it stands, without updater operations.
vi.mock("./bridge", () => ({ updater: undefined }));

it("rejects with a plain text while the bridge has no updater", async () => {
  await expect(checkForUpdate()).rejects.toBe("The updater is not available in this build");
  await expect(downloadAndInstall({ version: "1.4.0" })).rejects.toBe("The updater is not available in this build");
});
