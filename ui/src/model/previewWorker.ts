// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the folder list's small previews off the page's thread: decodes an image file and
// samples it down to fit PREVIEW_SIZE, so the page never decodes or draws a big file to
// show it at thumbnail size.
import { PREVIEW_SIZE, previewSize, type PreviewReply, type PreviewRequest } from "./previews";

interface WorkerScope {
  onmessage: ((event: MessageEvent<PreviewRequest>) => void) | null;
  postMessage(message: PreviewReply): void;
}
const scope = self as unknown as WorkerScope;

async function previewOf(file: Blob): Promise<Blob> {
  const bitmap = await createImageBitmap(file);
  const { width, height } = bitmap;
  // A file that already fits is its own preview.
  if (width <= PREVIEW_SIZE && height <= PREVIEW_SIZE) {
    bitmap.close();
    return file;
  }
  const size = previewSize(width, height);
  const preview = new OffscreenCanvas(size.width, size.height);
  const context = preview.getContext("2d")!;
  context.imageSmoothingEnabled = false;
  context.drawImage(bitmap, 0, 0, size.width, size.height);
  bitmap.close();
  return preview.convertToBlob({ type: "image/png" });
}

scope.onmessage = ({ data: { id, file } }) => {
  previewOf(file).then(
    (preview) => scope.postMessage({ id, preview }),
    (error) => scope.postMessage({ id, error: String(error) }),
  );
};
