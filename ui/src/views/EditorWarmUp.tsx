// SPDX-License-Identifier: GPL-3.0-or-later
import DownscaleStep, { DownscaleFooter, type FrameProps } from "./DownscaleStep";
import { DEFAULT_EDITOR_SETTINGS, INITIAL_STEP_STATE } from "../model/editorSettings";
// The hidden box of the folder bars' warm-up, and the editor's own rules.
import "./FolderBars.css";
import "./ImageEditor.css";

const ignore = () => {};

// A transparent pixel: enough for the canvas to draw an image once.
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

const FRAME: FrameProps = { zoom: 4, onZoomChange: ignore, showGrid: false, resetKey: null };
const STEP = { ...INITIAL_STEP_STATE, originalWidth: 1, originalHeight: 1, targetWidth: 1, targetHeight: 1 };

/**
 * The editor's first views laid out hidden while no folder or image is open, as
 * FolderBarFonts does for the folder's bars: its header, the analysis line and Step 1
 * with its controls, and a canvas that draws an image. The first image opened then finds
 * the editor's fonts (and the fallback fonts of its arrows) resolved and the canvas's
 * drawing set up, where it would otherwise wait for them on its first frame.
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
        <DownscaleStep
          step={STEP}
          setStep={ignore}
          settings={DEFAULT_EDITOR_SETTINGS}
          setSettings={ignore}
          ai={true}
          originalImage={PIXEL}
          preview={PIXEL}
          madeSize={null}
          previewLoading={false}
          frame={FRAME}
          onToggleGrid={ignore}
        />
      </div>
      <DownscaleFooter onSkip={ignore} onConfirm={ignore} />
    </div>
  );
}
