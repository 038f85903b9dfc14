// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { causeOf, failureText, nextShownError, shownErrorText, type ShownError } from "./failureText";

describe("causeOf", () => {
  it.each([
    // The back end's kind, the path it repeats and the system's error number go.
    ["Image error: Permission denied (os error 13)", "/ro/a.png", "Permission denied"],
    ["IO error: /ro/a.png: Permission denied (os error 13)", "/ro/a.png", "Permission denied"],
    ["failed to read directory /art/locked: Permission denied", "/art/locked", "Permission denied"],
    // A path other than the file's is part of the cause.
    ["IO error: /ro/.quarvel: Permission denied (os error 13)", "/ro", "/ro/.quarvel: Permission denied"],
    ["IO error: /x/ro: Permission denied", "/ro", "/x/ro: Permission denied"],
    // A file that could not be opened says why; one that could not be decoded is damaged.
    ["Processing error: Failed to load /a/x.png: No such file or directory (os error 2)", "/a/x.png", "No such file or directory"],
    ["Processing error: Failed to load /a/x.png: end of stream", "/a/x.png", "the file is damaged or not an image of its kind (end of stream)"],
    ["Processing error: Failed to load /a/x.png: The file is empty", "/a/x.png", "The file is empty"],
    // The page's own errors, and texts the page does not know, stay as they are.
    [new Error("boom"), "/a.png", "Error: boom"],
    ["Processing error: A batch run is already going on in this workspace", "/a", "A batch run is already going on in this workspace"],
  ])("of %j on %s is %j", (error, path, cause) => expect(causeOf(error, path)).toBe(cause));

  it("names the action and the file before the cause", () => {
    expect(failureText("Could not save", "/ro/a.png", "Image error: Permission denied (os error 13)")).toBe(
      "Could not save /ro/a.png: Permission denied",
    );
  });
});

describe("repeated errors", () => {
  it("count the same error in a row and start again at another", () => {
    let shown: ShownError | null = null;
    const texts = ["A", "A", "A", "B", "A"].map((text) => shownErrorText((shown = nextShownError(shown, text))));
    expect(texts).toEqual(["A", "A (attempt 2)", "A (attempt 3)", "B", "A"]);
  });
});
