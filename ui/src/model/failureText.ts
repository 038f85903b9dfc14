// SPDX-License-Identifier: GPL-3.0-or-later
// Failures as the user reads them: what failed on which file, and why, without the back
// end's kind of error ("IO error: ", "Processing error: "), which says nothing to the
// user and called a damaged image a processing failure.
import { errorText } from "./errorText";

const KIND_PREFIX = /^(Image error|IO error|Processing error|JSON error|Database error|Invalid parameter): /;
// The system's error number after its own words: "Permission denied (os error 13)".
const OS_ERROR = / \(os error \d+\)$/;

/**
 * Why an operation on `path` failed: the cause as the back end or the shell gave it, with
 * its kind and the path itself taken off where they stand before it. A file the image
 * reader could open but not decode is said to be damaged, with the decoder's words after.
 */
export function causeOf(error: unknown, path: string): string {
  let text = errorText(error).replace(KIND_PREFIX, "");
  const decoding = text.startsWith(`Failed to load ${path}: `);
  // What the shell or the back end says before the path ("failed to read directory
  // {path}: ") is the action the caller names itself.
  const named = text.lastIndexOf(path + ": ");
  if (named === 0 || (named > 0 && text[named - 1] === " ")) text = text.slice(named + path.length + 2);
  if (decoding && !OS_ERROR.test(text) && text !== "The file is empty")
    return `the file is damaged or not an image of its kind (${text})`;
  return text.replace(OS_ERROR, "");
}

/** "{action} {path}: {cause}", such as "Could not save /art/hero.png: Permission denied". */
export function failureText(action: string, path: string, error: unknown): string {
  return `${action} ${path}: ${causeOf(error, path)}`;
}

/** An error on screen, and how many times in a row the same one has come. */
export interface ShownError {
  text: string;
  count: number;
}

/** The error to show after `shown`: the same text again counts one more attempt. */
export function nextShownError(shown: ShownError | null, text: string): ShownError {
  return shown !== null && shown.text === text ? { text, count: shown.count + 1 } : { text, count: 1 };
}

/** The error's text, marked from its second time on, so that a repeat reads as new. */
export function shownErrorText({ text, count }: ShownError): string {
  return count > 1 ? `${text} (attempt ${count})` : text;
}
