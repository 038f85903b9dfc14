// SPDX-License-Identifier: GPL-3.0-or-later
import { DownscaleFooter } from "./DownscaleStep";
// The hidden box of the folder bars' warm-up, and the editor's own rules.
import "./FolderBars.css";
import "./ImageEditor.css";

const ignore = () => {};

/**
 * The editor's first views laid out hidden while no folder or image is open, as
 * FolderBarFonts does for the folder's bars: its header, the analysis line and the
 * footer's buttons. The first image opened then finds those fonts resolved, where it
 * would otherwise wait for them on its first frame. Step 1 itself is not laid out here:
 * its preview frames, laid out once on the start screen, left the folder list holding
 * about 150 MiB more after a scroll through 3,000 images.
 */
export default function EditorWarmUp() {
  return (
    <div className="font-warm-up" aria-hidden="true" inert>
      <header className="editor-header">
        <div className="editor-title">
          <h2>image.png</h2>
          <span className="badge">Analyzing...</span>
        </div>
        <button type="button" className="btn-close" tabIndex={-1}>
          Close
        </button>
      </header>
      <div className="editor-content">
        <div className="analysis-status">
          <span>Detecting AI upscaling pattern...</span>
        </div>
      </div>
      <DownscaleFooter onSkip={ignore} onConfirm={ignore} />
    </div>
  );
}
