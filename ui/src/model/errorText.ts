// SPDX-License-Identifier: GPL-3.0-or-later
// The text of a failure as the page shows it: the shell's plain strings as they are,
// the page's own errors as "Error: {message}".
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return String(error);
  if (error === null || error === undefined) return String(error);
  try {
    const json = JSON.stringify(error);
    return json === undefined ? String(error) : json;
  } catch {
    return String(error);
  }
}
