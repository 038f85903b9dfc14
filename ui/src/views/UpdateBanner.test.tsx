// SPDX-License-Identifier: GPL-3.0-or-later
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fakeShell";
import UpdateBanner from "./UpdateBanner";


const UPDATE = { version: "1.4.0", rid: 7 };

async function afterStartCheck() {
  render(<UpdateBanner />);
  await act(async () => vi.advanceTimersByTimeAsync(1999));
  expect(fake.callNames()).toEqual([]);
  await act(async () => vi.advanceTimersByTimeAsync(1));
  expect(fake.callNames()).toEqual(["updater.check"]);
}

beforeEach(() => {
  fake.resetFakeShell();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("UpdateBanner", () => {
  it.each([
    ["no newer version", () => null],
    ["an unreachable server", () => Promise.reject("error sending request for url")],
  ])("stays hidden and silent with %s", async (_name, answer) => {
    const error = vi.spyOn(console, "error");
    fake.handle("updater.check", answer);
    await afterStartCheck();
    expect(document.querySelector(".update-banner")).toBeNull();
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });

  it("offers an update two seconds after start, then checks again, installs and restarts", async () => {
    fake.handle("updater.check", () => UPDATE);
    fake.handle("updater.download_and_install", () => null);
    fake.handle("process.restart", () => null);
    await afterStartCheck();
    expect(screen.getByText("Update available: v1.4.0")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Update Now" })));
    expect(fake.callNames()).toEqual(["updater.check", "updater.check", "updater.download_and_install", "process.restart"]);
    expect(fake.argsOf("updater.download_and_install")).toEqual([{ rid: UPDATE.rid }]);
  });

  it("logs a failed install and offers the update again; 'Later' hides it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle("updater.check", () => UPDATE);
    const install = fake.deferred();
    fake.handle("updater.download_and_install", () => install.promise);
    await afterStartCheck();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Update Now" })));
    expect((screen.getByRole("button", { name: "Installing..." }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => install.reject("signature mismatch"));
    expect(error).toHaveBeenCalledWith("Update failed:", "signature mismatch");
    expect((screen.getByRole("button", { name: "Update Now" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(document.querySelector(".update-banner")).toBeNull();
    error.mockRestore();
  });

  it("offers 'Update Now' again, silently, when the second check finds nothing", async () => {
    const error = vi.spyOn(console, "error");
    fake.handle("updater.check", () => UPDATE);
    await afterStartCheck();
    const second = fake.deferred();
    fake.handle("updater.check", () => second.promise);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Update Now" })));
    expect((screen.getByRole("button", { name: "Installing..." }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => second.resolve(null));
    expect((screen.getByRole("button", { name: "Update Now" }) as HTMLButtonElement).disabled).toBe(false);
    expect(fake.callNames()).toEqual(["updater.check", "updater.check"]);
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });
});
