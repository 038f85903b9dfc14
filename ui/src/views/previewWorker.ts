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

// One canvas for every preview, drawn in memory: a canvas the web view draws with the GL
// renderer would upload each whole decoded file as a texture, and one canvas a preview
// would leave a surface behind for the collector each time.
let canvas: OffscreenCanvas | null = null;
let context: OffscreenCanvasRenderingContext2D | null = null;

function canvasOf(width: number, height: number): OffscreenCanvasRenderingContext2D {
  if (canvas === null || context === null) {
    canvas = new OffscreenCanvas(width, height);
    context = canvas.getContext("2d", { willReadFrequently: true })!;
  } else if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  } else {
    context.clearRect(0, 0, width, height);
  }
  // A canvas that changed size has its drawing state reset.
  context.imageSmoothingEnabled = false;
  return context;
}

async function previewOf(file: Blob): Promise<Blob> {
  const bitmap = await createImageBitmap(file);
  const { width, height } = bitmap;
  // A file that already fits is its own preview.
  if (width <= PREVIEW_SIZE && height <= PREVIEW_SIZE) {
    bitmap.close();
    return file;
  }
  const size = previewSize(width, height);
  const drawn = canvasOf(size.width, size.height);
  drawn.drawImage(bitmap, 0, 0, size.width, size.height);
  bitmap.close();
  return drawn.canvas.convertToBlob({ type: "image/png" });
}

// Previews are made one after another, as they share the canvas; each decoded file is
// given up before the next is decoded.
let queue: Promise<void> = Promise.resolve();

scope.onmessage = ({ data: { id, file } }) => {
  queue = queue.then(() =>
    previewOf(file).then(
      (preview) => scope.postMessage({ id, preview }),
      (error) => scope.postMessage({ id, error: String(error) }),
    ),
  );
};
